#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "common/http/http_client.hpp"

#include "agent/llm/agent_run.hpp"
#include "agent/llm/model_settings.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::llm::py {

// The agent layer as Python sees it (module agent.llm): a model bound to one vendor, an
// agent with a system prompt, an output record, a dependency type, instruction functions
// and one output validator, and its runs, blocking and awaitable. A run sends each
// request with the GIL released; the awaitable run sends on an executor thread of the
// running loop, and cancelling it aborts the transfer.

/// The limits of one request to a chat service, from the settings above. A setting that is
/// not a whole number of seconds from 1 to 3600 is refused with a sentence naming it.
common::http::TransferLimits vendor_limits(const std::atomic<bool>* cancelled);

/// The address a setting names, read now, else `fallback` (an empty setting counts as unset).
std::string configured_base_url(std::string_view setting, std::string_view fallback);

/// A vendor's base address: its setting (base_url_setting), else its public endpoint.
std::string vendor_base_url(Vendor vendor);

/// One vendor's chat model: the vendor, the model name, the key and the temperature. The
/// base address is the vendor's setting (PELLAR_OPENAI_BASE_URL, PELLAR_ANTHROPIC_BASE_URL,
/// PELLAR_GEMINI_BASE_URL), read when the model is made, else the public endpoint. The
/// key is never shown.
class Model {
 public:
  Model(std::string vendor, std::string model_name, std::string api_key, nb::handle settings);

  ModelConfig config;

  std::string vendor() const { return std::string(vendor_name(config.vendor)); }
  const std::string& model_name() const { return config.model_name; }
  const std::string& base_url() const { return config.base_url; }
  double temperature() const { return config.temperature; }
  std::string repr() const;
};

/// What an instruction function and the output validator see of their run.
class RunContext {
 public:
  RunContext(nb::object deps, nb::object prompt) : deps(std::move(deps)), prompt(std::move(prompt)) {}

  nb::object deps;
  nb::object prompt;
  int retry = 0;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The token counts of a run, summed over its requests.
struct RunUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t requests = 0;
  std::string repr() const;
};

/// One message of a conversation, in no vendor's format: a user prompt, prose of the
/// model, a tool call or a tool's return. Runs give them back; a later run takes them
/// as its history, on any vendor.
class ModelMessage {
 public:
  ModelMessage() = default;
  explicit ModelMessage(Message message) : message(std::move(message)) {}

  Message message;

  /// "user", "assistant", "tool_call" or "tool_return".
  std::string kind() const;
  const std::string& content() const { return message.text; }
  const std::string& tool_name() const { return message.call.name; }
  const std::string& tool_call_id() const { return message.call.id; }
  /// The arguments of a tool call as JSON text.
  std::string args() const;
  bool is_error() const { return message.is_error; }
  std::string repr() const;
};

/// The accepted output of a run, its usage and its conversation.
class RunResult {
 public:
  RunResult(nb::object output, RunUsage usage, std::vector<Message> messages = {}, std::size_t first_new = 0)
      : output(std::move(output)), usage_(usage), messages_(std::move(messages)), first_new_(first_new) {}

  nb::object output;
  RunUsage usage() const { return usage_; }
  /// Every message of the run, the history it was given first.
  nb::list all_messages() const;
  /// The messages this run added: its prompt, tool calls and returns, and the answer.
  nb::list new_messages() const;
  std::string repr() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  RunUsage usage_;
  std::vector<Message> messages_;
  std::size_t first_new_;
};

/// The tools of an agent: declarations for the model and the functions that answer them.
struct ToolSet {
  std::vector<FunctionTool> declarations;
  nb::list functions;  // (ctx) -> text, or an awaitable of it; in the order declared
};

class Agent {
 public:
  /// `output_type` offers `model_json_schema()` and `model_validate(obj)`; its `__doc__`
  /// describes the output tool.
  Agent(nb::object model, nb::object system_prompt, nb::object output_type, nb::object deps_type, int output_retries);

  nb::object model;
  std::string system_prompt;
  nb::object output_type;
  nb::object deps_type;
  int output_retries;
  nb::list instruction_functions;
  nb::object validator;
  ToolSet tools;

  /// Registers an instruction function (ctx) -> text; returns it (usable as a decorator).
  nb::object instructions(nb::object function);
  /// Registers the output validator (ctx, output) -> output; returns it.
  nb::object output_validator(nb::object function);
  /// Registers a tool without parameters, (ctx) -> text; its name defaults to the
  /// function's and its description to its documentation. Returns the function.
  nb::object tool(nb::object function, nb::object name, nb::object description);

  /// Runs to an accepted output, blocking; drives no event loop. `model` (a `Model`)
  /// replaces the agent's for this run; `message_history` (`ModelMessage`s) comes
  /// before the prompt.
  RunResult run_sync(nb::object prompt, nb::object deps, nb::object model, nb::object message_history);
  /// The same run as an awaitable.
  common::py::Coroutine run(nb::object prompt, nb::object deps, nb::object model, nb::object message_history);

  std::string repr() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();

  // The pieces a run is made of, shared by both forms.
  const Model& bound_model() const;
  const Model& model_for(nb::handle override_model) const;
  nb::object tool_function(const std::string& name) const;
  ModelRequest new_request(nb::handle context) const;
  nb::object parse_output(const nlohmann::ordered_json& arguments) const;
};

/// The messages of a Python list of `ModelMessage`s (none gives none).
std::vector<Message> history_of(nb::handle message_history);

/// Records the Python type of the retry request that validators raise.
void set_model_retry_type(nb::handle type);
nb::handle model_retry_type();

}  // namespace pellar::agent::llm::py
