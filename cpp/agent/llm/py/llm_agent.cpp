/*
 * Drives an agent's run for Python callers, from the prompt to an output that its type and
 * validator accept. `Agent` gathers the prompt, instructions, tools and schema into a request, and
 * `AgentRun` keeps the conversation. The blocking `run_sync` and the awaitable `run_task` go round
 * the same loop: send the next request, take the answer, then either run a function tool or parse
 * and validate the output. A rejection goes back to the model through `retry`, until the retries
 * are spent. Python objects are touched with the GIL held; only the HTTP transfer runs without it.
 */
#include "agent/llm/py/llm_agent.hpp"

#include <atomic>
#include <memory>
#include <optional>

#include "common/py/environ.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/python_errors.hpp"
#include "common/str_cat.hpp"
#include "common/http/http_client.hpp"

namespace pellar::agent::llm::py {
namespace {

namespace http = common::http;
using json = nlohmann::ordered_json;
using common::py::Coroutine;
using common::py::CoroutineTask;

// The object is allocated and never deleted, so no destructor drops a Python reference after the
// interpreter has shut down.
nb::object& retry_type_slot() {
  static auto* type = new nb::object();  // kept past the interpreter's end
  return *type;
}

std::string error_text(const nb::python_error& error) {
  return common::py::exception_text(common::py::exception_value(error));
}

bool is_awaitable(nb::handle value) { return nb::hasattr(value, "__await__"); }

// An awaiting validator run by the blocking form: it must finish without suspending,
// since no loop runs it.
nb::object finish_without_loop(nb::handle awaitable) {
  // Sending None once starts the awaitable. PYGEN_RETURN means it ran to its end and `result` is
  // its value; PYGEN_NEXT means it yielded to wait for something.
  nb::object iterator = awaitable.attr("__await__")();
  PyObject* result = nullptr;
  PySendResult status = PyIter_Send(iterator.ptr(), Py_None, &result);
  // On an error `result` stays null and the Python exception is set, so this test comes before the
  // value is used.
  if (status == PYGEN_ERROR) throw nb::python_error();
  nb::object value = nb::steal(result);
  if (status == PYGEN_NEXT) {
    // Closing the suspended iterator lets its cleanup code run before the error is raised.
    if (nb::hasattr(iterator, "close")) iterator.attr("close")();
    throw nb::type_error("An output validator that suspends needs the awaitable run.");
  }
  return value;
}

// The outcome of one output: accepted, or a retry text for the model.
struct Verdict {
  // Stays an invalid object until parsing succeeds; `run_sync` uses this to tell a parse error
  // from a validator's.
  nb::object output;
  std::optional<std::string> retry;
};

// A request sent on an executor thread; the flag aborts it when the run is cancelled.
struct Transfer {
  http::HttpRequest request;
  http::TransferLimits limits;
  // `limits` holds a pointer to this flag, so both live in the same shared object. It is atomic
  // because the loop's thread sets it during the transfer on another thread.
  std::atomic<bool> cancelled{false};
  http::HttpResponse response;
  // Carries a C++ exception from the executor thread to the coroutine, which rethrows it with its
  // type intact.
  std::exception_ptr error;
};

// A tool that returns None answers with empty text; other results are sent as their `str()`.
std::string tool_text(nb::handle value) {
  return value.is_none() ? std::string() : nb::cast<std::string>(nb::str(value));
}

// The objects are taken by value so that the coroutine's frame owns them across each suspension.
// `agent` and `model` are plain references into these Python objects.
CoroutineTask run_task(nb::object agent_object, nb::object prompt, nb::object deps, nb::object model_override,
                       nb::object message_history) {
  Agent& agent = nb::cast<Agent&>(agent_object);
  const Model& model = agent.model_for(model_override);
  nb::object context = nb::cast(RunContext(deps, prompt));
  AgentRun run(model.config, agent.new_request(context), nb::cast<std::string>(nb::str(prompt)), agent.output_retries,
               history_of(message_history));
  nb::object loop = common::py::cached_module("asyncio").attr("get_running_loop")();
  while (true) {
    // The coroutine and the job share ownership: after a cancellation the frame may be gone while
    // the thread still reads the request and writes the response.
    auto transfer = std::make_shared<Transfer>();
    transfer->request = vendor_request(model.config, run.next_request());
    // The settings are read here, with the GIL; the transfer runs without it.
    transfer->limits = vendor_limits(&transfer->cancelled);
    nb::object job = nb::cpp_function([transfer]() {
      // Lets the event loop and other Python threads go on during the transfer. Nothing inside
      // this scope may touch a Python object.
      nb::gil_scoped_release release;
      try {
        transfer->response = http::post(transfer->request, transfer->limits);
      } catch (...) {
        transfer->error = std::current_exception();
      }
    });
    nb::object future = loop.attr("run_in_executor")(nb::none(), job);
    try {
      co_await future;
    } catch (...) {
      // Cancelled (or the loop went away): the transfer stops at its next progress call.
      transfer->cancelled = true;
      throw;
    }
    // Checked before the response is read, because a failed transfer leaves it at its defaults.
    if (transfer->error) std::rethrow_exception(transfer->error);
    std::optional<json> arguments = run.take_answer(transfer->response.status, transfer->response.body);
    // Taking the answer may have counted a rejection, so the context is brought up to date before
    // a tool or the validator sees it.
    nb::cast<RunContext&>(context).retry = run.retries();
    if (!arguments) {
      // No arguments means one of two things: the model called a function tool, which is run and
      // answered here, or its answer was rejected and the retry text is already queued. Both lead
      // to another request.
      if (std::optional<ToolCall> call = run.take_tool_call()) {
        nb::object value = agent.tool_function(call->name)(context);
        if (is_awaitable(value)) value = co_await value;
        run.answer_tool_call(*call, tool_text(value));
      }
      continue;
    }
    Verdict verdict;
    try {
      verdict.output = agent.parse_output(*arguments);
    } catch (nb::python_error& e) {
      // Pydantic's validation error is a ValueError, so a mismatch becomes a retry text for the
      // model. Other exceptions end the run.
      if (!e.matches(PyExc_ValueError)) throw;
      verdict.retry = error_text(e);
    }
    // The validator sees only output that parsed. Its return value replaces the output, so it may
    // change the result as well as judge it.
    if (!verdict.retry && agent.validator.is_valid() && !agent.validator.is_none()) {
      try {
        nb::object checked = agent.validator(context, verdict.output);
        if (is_awaitable(checked)) checked = co_await checked;
        verdict.output = checked;
      } catch (nb::python_error& e) {
        // Here a ValueError is not a request to retry: only the registered retry type sends the
        // text back to the model.
        if (!e.matches(model_retry_type())) throw;
        verdict.retry = error_text(e);
      }
    }
    if (verdict.retry) {
      // Throws once the retries are spent, which is what ends a loop of rejected outputs.
      run.retry(*verdict.retry);
      nb::cast<RunContext&>(context).retry = run.retries();
      continue;
    }
    // Must come before the messages are handed to the result, so that the history includes the
    // answer to the output call.
    run.finish();
    const Usage& usage = run.usage();
    co_return nb::cast(RunResult(verdict.output, RunUsage{usage.input_tokens, usage.output_tokens, usage.requests},
                                 run.messages(), run.first_new_message()));
  }
}

}  // namespace

// Reads both variables on each call, so a changed time-out takes effect with the next request,
// even in the middle of a run.
http::TransferLimits vendor_limits(const std::atomic<bool>* cancelled) {
  return request_limits(common::py::get_environ(kConnectTimeoutSetting), common::py::get_environ(kReadTimeoutSetting),
                        cancelled);
}

void set_model_retry_type(nb::handle type) { retry_type_slot() = nb::borrow(type); }
nb::handle model_retry_type() { return retry_type_slot(); }

// An empty variable counts as unset and gives the fallback.
std::string configured_base_url(std::string_view setting, std::string_view fallback) {
  std::optional<std::string> value = common::py::get_environ(std::string(setting));
  return value && !value->empty() ? *value : std::string(fallback);
}

std::string vendor_base_url(Vendor vendor) {
  return configured_base_url(base_url_setting(vendor), default_base_url(vendor));
}

// The vendor is parsed first because the base address depends on it. That address is looked up
// once, here: changing the variable later does not move an existing model.
Model::Model(std::string vendor, std::string model_name, std::string api_key, nb::handle settings) {
  config.vendor = parse_vendor(vendor);
  config.model_name = std::move(model_name);
  config.api_key = std::move(api_key);
  // `settings` needs only a dict-like `get`; without a temperature the default of 0.0 stays.
  if (settings.is_valid() && !settings.is_none()) {
    nb::object temperature = settings.attr("get")("temperature");
    if (!temperature.is_none()) config.temperature = nb::cast<double>(temperature);
  }
  config.base_url = vendor_base_url(config.vendor);
}

std::string Model::repr() const {
  // The key stays out of every text the model makes.
  return model_text(config);
}

// Shows the garbage collector the Python references held here, and `clear` drops the same ones to
// break a cycle. A new Python member belongs in both.
int RunContext::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, deps, prompt); }
void RunContext::clear() {
  deps = nb::object();
  prompt = nb::object();
}

std::string RunUsage::repr() const {
  return common::str_cat("RunUsage(input_tokens=", input_tokens, ", output_tokens=", output_tokens,
                         ", requests=", requests, ")");
}

std::string ModelMessage::kind() const { return std::string(message_kind(message.kind)); }

std::string ModelMessage::args() const {
  // Compact JSON with non-ASCII text left as it is; invalid UTF-8 is replaced instead of making
  // `dump` throw.
  return message.call.arguments.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ModelMessage::repr() const {
  // Python's own `repr` does the quoting and escaping. The size is passed so that a zero byte does
  // not cut the text short.
  nb::str text(message.text.c_str(), message.text.size());
  std::string shown =
      common::str_cat("ModelMessage(kind='", kind(), "', content=", nb::cast<std::string>(nb::repr(text)));
  if (message.kind == Message::Kind::kToolCall || message.kind == Message::Kind::kToolResult) {
    shown += common::str_cat(", tool_name='", message.call.name, "', tool_call_id='", message.call.id, "'");
  }
  return shown + ")";
}

// Copies the messages in order, so the run can add to its conversation without changing the
// caller's list. A missing history or None gives an empty one.
std::vector<Message> history_of(nb::handle message_history) {
  std::vector<Message> messages;
  if (!message_history.is_valid() || message_history.is_none()) return messages;
  for (nb::handle item : message_history) {
    ModelMessage* message = nullptr;
    // The null test matters because None can convert to a null pointer.
    if (!nb::try_cast<ModelMessage*>(item, message) || message == nullptr) {
      throw nb::type_error("A message history holds pellar_navlet.agent.llm.ModelMessage items.");
    }
    messages.push_back(message->message);
  }
  return messages;
}

nb::list RunResult::all_messages() const {
  nb::list out;
  for (const Message& message : messages_) out.append(nb::cast(ModelMessage(message)));
  return out;
}

nb::list RunResult::new_messages() const {
  nb::list out;
  // With `first_new_` at 4, items 0 to 3 are earlier history and the list starts at item 4.
  for (std::size_t i = first_new_; i < messages_.size(); ++i) out.append(nb::cast(ModelMessage(messages_[i])));
  return out;
}

std::string RunResult::repr() const {
  return common::str_cat("RunResult(output=", nb::cast<std::string>(nb::repr(output)), ")");
}

int RunResult::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, output); }
void RunResult::clear() { output = nb::object(); }

// A given model is checked at once through `bound_model`, whose result is dropped: a wrong type
// fails here and not at the first run. The body says `this->model` because the parameter of that
// name has been moved from.
Agent::Agent(nb::object model, nb::object system_prompt, nb::object output_type, nb::object deps_type,
             int output_retries)
    : model(std::move(model)),
      system_prompt(system_prompt.is_none() ? std::string() : nb::cast<std::string>(nb::str(system_prompt))),
      output_type(std::move(output_type)),
      deps_type(std::move(deps_type)),
      output_retries(output_retries),
      validator(nb::none()) {
  // A model may be left to each run.
  if (!this->model.is_none()) bound_model();
}

const Model& Agent::bound_model() const {
  Model* bound = nullptr;
  if (!nb::try_cast<Model*>(model, bound) || bound == nullptr) {
    throw nb::type_error("An agent's model must be a pellar_navlet.agent.llm.Model.");
  }
  return *bound;
}

// The run's own model wins over the agent's. The reference points into a Python object, so the
// caller must keep that object alive while using it.
const Model& Agent::model_for(nb::handle override_model) const {
  if (!override_model.is_valid() || override_model.is_none()) {
    if (model.is_none()) throw nb::type_error("The agent has no model: give one to the run.");
    return bound_model();
  }
  Model* chosen = nullptr;
  if (!nb::try_cast<Model*>(override_model, chosen) || chosen == nullptr) {
    throw nb::type_error("A run's model must be a pellar_navlet.agent.llm.Model.");
  }
  return *chosen;
}

// Works as a decorator: the function comes back unchanged. Without a name or description, its
// `__name__` and docstring are used.
nb::object Agent::tool(nb::object function, nb::object name, nb::object description) {
  FunctionTool declared;
  declared.name = name.is_none() ? nb::cast<std::string>(function.attr("__name__")) : nb::cast<std::string>(name);
  if (!description.is_none()) {
    declared.description = nb::cast<std::string>(description);
  } else {
    nb::object doc = nb::getattr(function, "__doc__", nb::none());
    declared.description = doc.is_none() ? std::string() : nb::cast<std::string>(nb::str(doc));
  }
  // "final_result" is the default name of the output tool, so a function tool of that name could
  // not be told apart from the output call.
  if (declared.name == "final_result" || tool_function(declared.name).is_valid()) {
    throw nb::value_error(("A tool named '" + declared.name + "' is already declared.").c_str());
  }
  // `declarations` and `functions` run in parallel: entry i of one belongs to entry i of the
  // other, and `tool_function` looks functions up by that index. Append to both or to neither.
  tools.declarations.push_back(std::move(declared));
  tools.functions.append(function);
  return function;
}

nb::object Agent::tool_function(const std::string& name) const {
  for (std::size_t i = 0; i < tools.declarations.size(); ++i) {
    if (tools.declarations[i].name == name) return tools.functions[i];
  }
  // An invalid object, not None, marks an unknown name; `tool` relies on this to find duplicates.
  return nb::object();
}

nb::object Agent::instructions(nb::object function) {
  instruction_functions.append(function);
  return function;
}

// There is one validator: declaring another replaces it. Instruction functions, by contrast, add
// up and keep their order.
nb::object Agent::output_validator(nb::object function) {
  validator = function;
  return function;
}

// Called once at the start of a run, so instruction functions see the context before any answer
// and their texts stay fixed through the retries. One that returns None adds nothing.
ModelRequest Agent::new_request(nb::handle context) const {
  ModelRequest request;
  request.system_prompt = system_prompt;
  for (nb::handle function : instruction_functions) {
    nb::object text = function(context);
    if (!text.is_none()) request.instructions.push_back(nb::cast<std::string>(nb::str(text)));
  }
  nb::object schema = output_type.attr("model_json_schema")();
  // The schema goes from a Python dict to C++ by way of JSON text; the ordered type keeps its keys
  // in the order written.
  request.tool.parameters = json::parse(common::py::json_dumps(schema));
  nb::object doc = nb::getattr(output_type, "__doc__", nb::none());
  request.tool.description = doc.is_none() ? std::string() : nb::cast<std::string>(nb::str(doc));
  // A copy: a tool declared while a run is under way is not offered in that run.
  request.function_tools = tools.declarations;
  return request;
}

nb::object Agent::parse_output(const json& arguments) const {
  // Goes back to Python through JSON text, so `model_validate` receives ordinary Python values.
  std::string text = arguments.dump(-1, ' ', false, json::error_handler_t::replace);
  return output_type.attr("model_validate")(common::py::json_loads(text));
}

RunResult Agent::run_sync(nb::object prompt, nb::object deps, nb::object model_override, nb::object message_history) {
  const Model& bound = model_for(model_override);
  nb::object context = nb::cast(RunContext(deps, prompt));
  AgentRun run(bound.config, new_request(context), nb::cast<std::string>(nb::str(prompt)), output_retries,
               history_of(message_history));
  while (true) {
    http::HttpRequest request = vendor_request(bound.config, run.next_request());
    http::HttpResponse response;
    // Read while the GIL is still held. Null is passed because a blocking run has no flag to
    // cancel it.
    const http::TransferLimits limits = vendor_limits(nullptr);
    {
      nb::gil_scoped_release release;
      response = http::post(request, limits);
    }
    std::optional<json> arguments = run.take_answer(response.status, response.body);
    nb::cast<RunContext&>(context).retry = run.retries();
    if (!arguments) {
      if (std::optional<ToolCall> call = run.take_tool_call()) {
        nb::object value = tool_function(call->name)(context);
        if (is_awaitable(value)) value = finish_without_loop(value);
        run.answer_tool_call(*call, tool_text(value));
      }
      continue;
    }
    Verdict verdict;
    try {
      verdict.output = parse_output(*arguments);
      if (!validator.is_none()) {
        nb::object checked = validator(context, verdict.output);
        if (is_awaitable(checked)) checked = finish_without_loop(checked);
        verdict.output = checked;
      }
    } catch (nb::python_error& e) {
      // One handler covers both steps. A ValueError leads to a retry only while `output` is still
      // invalid, that is, when parsing raised it; once parsing has set `output`, a validator's
      // ValueError goes to the caller.
      if (!e.matches(model_retry_type()) && !(e.matches(PyExc_ValueError) && !verdict.output.is_valid())) throw;
      verdict.retry = error_text(e);
    }
    if (verdict.retry) {
      run.retry(*verdict.retry);
      nb::cast<RunContext&>(context).retry = run.retries();
      continue;
    }
    run.finish();
    const Usage& usage = run.usage();
    return RunResult(verdict.output, RunUsage{usage.input_tokens, usage.output_tokens, usage.requests}, run.messages(),
                     run.first_new_message());
  }
}

common::py::Coroutine Agent::run(nb::object prompt, nb::object deps, nb::object model_override,
                                 nb::object message_history) {
  // `nb::find` gives the Python object that wraps this agent, and passing it on keeps the agent
  // alive for as long as the coroutine holds it.
  return Coroutine(run_task(nb::find(this), std::move(prompt), std::move(deps), std::move(model_override),
                            std::move(message_history)));
}

std::string Agent::repr() const {
  std::string shown = model.is_none() ? std::string("None") : bound_model().repr();
  return common::str_cat("Agent(model=", shown, ", output_retries=", output_retries, ")");
}

// Registered functions often refer back to the agent, for example through a closure, so these
// references can form cycles. Each Python member must be listed here and reset in `clear`.
int Agent::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, model, output_type, deps_type, instruction_functions, validator,
                               tools.functions);
}

void Agent::clear() {
  model = nb::object();
  output_type = nb::object();
  deps_type = nb::object();
  instruction_functions = nb::list();
  validator = nb::object();
  tools.functions = nb::list();
}

}  // namespace pellar::agent::llm::py
