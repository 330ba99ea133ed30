/*
 * Writes the technical and business documentation of a user's code by running two language-model
 * agents side by side. `init_documentation_agent` must run first, as it builds both agents and
 * gives them the instruction callbacks `add_code` and `add_metadata`. `generate_documentation`
 * then starts both section tools, which send a focus prompt to their agent along with the shared
 * `deps`, and `extract_text` turns the two results into a `DocumentationOutput`. A section whose
 * run fails becomes an error text, so the other one still reaches the caller.
 */
#include "agent/py/documentation_agent.hpp"

#include <nlohmann/json.hpp>

#include "agent/implementations/documentation_prompts.hpp"
#include "agent/llm/py/llm_agent.hpp"
#include "agent/prompts/py/prompt.hpp"
#include "agent/py/agent_model.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/record_errors.hpp"
#include "common/str_cat.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/model_state.hpp"

namespace pellar::agent::py {
namespace {

using namespace nb::literals;
using common::py::Coroutine;
using common::py::CoroutineTask;

// The parameters are taken by value so that they live in the coroutine frame; references could
// dangle once the caller returns while the run is suspended.
CoroutineTask section_task(nb::object agent, std::vector<std::string> focus, nb::object deps) {
  std::string prompt = implementations::documentation_section_prompt(focus);
  nb::object run = co_await agent.attr("run")(nb::str(prompt.c_str(), prompt.size()), "deps"_a = deps);
  co_return run.attr("output");
}

CoroutineTask both_sections_task(nb::object self, nb::object deps) {
  nb::module_ asyncio = common::py::cached_module("asyncio");
  // `ensure_future` schedules both sections before either is awaited, so their waits overlap. The
  // tools are looked up on `self`, which lets a Python subclass put its own in place.
  nb::object technical = asyncio.attr("ensure_future")(self.attr("technical_query_tool")(deps));
  nb::object business = asyncio.attr("ensure_future")(self.attr("business_query_tool")(deps));
  // `gather` keeps the order of its arguments, so index 0 is technical. With `return_exceptions`,
  // a failure comes back as a value for `extract_text` instead of ending the wait for the other
  // section.
  nb::object results = co_await asyncio.attr("gather")(technical, business, "return_exceptions"_a = true);
  co_return nb::cast(DocumentationOutput{extract_text(results[0]), extract_text(results[1])});
}

}  // namespace

DocumentationOutput DocumentationOutput::model_validate(nb::handle value) {
  DocumentationOutput* same = nullptr;
  if (nb::try_cast<DocumentationOutput*>(value, same) && same != nullptr) return *same;
  common::py::RecordErrors errors;
  DocumentationOutput out;
  if (!PyDict_Check(value.ptr())) {
    errors.add("(root)", "Input should be a valid dictionary or instance of DocumentationOutput");
  } else {
    // Looks at both fields before raising, so an empty dict is reported with two findings.
    for (auto [name, target] : {std::pair<const char*, std::string*>{"technical", &out.technical},
                                std::pair<const char*, std::string*>{"business", &out.business}}) {
      PyObject* text = PyDict_GetItemString(value.ptr(), name);
      if (text == nullptr) {
        errors.add(name, "Field required");
      } else if (!PyUnicode_Check(text)) {
        errors.add(name, "Input should be a valid string");
      } else {
        *target = nb::cast<std::string>(nb::handle(text));
      }
    }
  }
  errors.raise_if_any("DocumentationOutput");
  return out;
}

nb::object DocumentationOutput::model_json_schema() {
  // The ordered JSON type keeps the keys as listed here; the plain type would sort them by name.
  nlohmann::ordered_json schema = {{"properties",
                                    {{"technical", {{"title", "Technical"}, {"type", "string"}}},
                                     {"business", {{"title", "Business"}, {"type", "string"}}}}},
                                   {"required", {"technical", "business"}},
                                   {"title", "DocumentationOutput"},
                                   {"type", "object"}};
  return common::py::json_loads(schema.dump());
}

DocumentationBuilderOutput DocumentationBuilderOutput::model_validate(nb::handle value) {
  DocumentationBuilderOutput* same = nullptr;
  if (nb::try_cast<DocumentationBuilderOutput*>(value, same) && same != nullptr) return *same;
  common::py::RecordErrors errors;
  DocumentationBuilderOutput out;
  // The lookup needs a dict, so the type is tested first. Null then stands for two cases, which
  // the order of the checks below tells apart.
  PyObject* text = PyDict_Check(value.ptr()) ? PyDict_GetItemString(value.ptr(), "documentation") : nullptr;
  if (!PyDict_Check(value.ptr())) {
    errors.add("(root)", "Input should be a valid dictionary or instance of DocumentationBuilderOutput");
  } else if (text == nullptr) {
    errors.add("documentation", "Field required");
  } else if (!PyUnicode_Check(text)) {
    errors.add("documentation", "Input should be a valid string");
  } else {
    out.documentation = nb::cast<std::string>(nb::handle(text));
  }
  errors.raise_if_any("DocumentationBuilderOutput");
  return out;
}

nb::object DocumentationBuilderOutput::model_json_schema() {
  nlohmann::ordered_json schema = {
      {"properties", {{"documentation", {{"title", "Documentation"}, {"type", "string"}}}}},
      {"required", {"documentation"}},
      {"title", "DocumentationBuilderOutput"},
      {"type", "object"}};
  return common::py::json_loads(schema.dump());
}

int DocumentationDeps::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, scan_results);
}
void DocumentationDeps::clear() { scan_results = nb::object(); }

int AbstractDocumentationAgent::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, business_agent, technical_agent);
}
void AbstractDocumentationAgent::clear() {
  business_agent = nb::object();
  technical_agent = nb::object();
}

std::string add_code(nb::handle ctx) {
  return "The user's code is \n " + nb::cast<std::string>(ctx.attr("deps").attr("code")) + ".";
}

// Keeps the input order. A model state is always taken, a data state only at an end of its chain,
// with no children or no parent: of A to B to C, A and C are taken and B is left out. Other states
// go to `on_other`, or are skipped when it is null.
nb::list terminal_state_metadata(nb::handle states, void (*on_other)(nb::handle state)) {
  nb::handle data_state = nb::type<engine::entities::scanner::py::AbstractDataState>();
  nb::handle model_state = nb::type<engine::entities::scanner::py::ModelState>();
  nb::list selected;
  for (nb::handle state : states) {
    // Tested first, so a state of both kinds would count as a model state and not be held to the
    // chain rule.
    if (nb::isinstance(state, model_state)) {
      selected.append(state.attr("metadata_json")());
    } else if (nb::isinstance(state, data_state)) {
      if (nb::len(nb::object(state.attr("children"))) == 0 || nb::len(nb::object(state.attr("parent"))) == 0) {
        selected.append(state.attr("metadata_json")());
      }
    } else if (on_other != nullptr) {
      on_other(state);
    }
  }
  return selected;
}

// Passes no `on_other`, so states of other types leave no trace in the text. An empty selection
// still writes the heading, followed by [].
std::string add_metadata(nb::handle ctx) {
  nb::list selected =
      terminal_state_metadata(nb::object(ctx.attr("deps").attr("scan_results").attr("values")), nullptr);
  nb::object text = common::py::cached_module("json").attr("dumps")(selected, "indent"_a = 2);
  return "\nMetadata from code scan:\n" + nb::cast<std::string>(text) + "\n";
}

// Takes what `gather` returned: a ValueError with the message bad gives "Error generating section:
// ValueError: bad", while another result must have a `documentation` text.
std::string extract_text(nb::handle result) {
  if (PyExceptionInstance_Check(result.ptr())) {
    return common::str_cat("Error generating section: ", nb::cast<std::string>(result.type().attr("__name__")), ": ",
                           nb::cast<std::string>(nb::str(result)));
  }
  return nb::cast<std::string>(result.attr("documentation"));
}

void init_documentation_agent(nb::handle self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
                              int max_query_retries, double temperature) {
  common::py::ensure_concrete(self);
  nb::object model = agent_model(self, api_key, model_name, temperature);
  nb::object prompt = system_prompt_or(system_prompt, "documentation_system_prompt");
  // Called twice, so the two sections have separate agents that share one model and one prompt
  // object. `DocumentationBuilderOutput` as the output type supplies the field that `extract_text`
  // reads.
  auto build = [&]() {
    nb::object agent = nb::cast(llm::py::Agent(model, prompt, nb::borrow(nb::type<DocumentationBuilderOutput>()),
                                               nb::borrow(nb::type<DocumentationDeps>()), max_query_retries));
    auto& built = nb::cast<llm::py::Agent&>(agent);
    built.instructions(nb::cpp_function(&add_code, nb::name("add_code"), nb::arg("ctx")));
    built.instructions(nb::cpp_function(&add_metadata, nb::name("add_metadata"), nb::arg("ctx")));
    return agent;
  };
  auto& agent = nb::cast<AbstractDocumentationAgent&>(self);
  agent.business_agent = build();
  agent.technical_agent = build();
}

Coroutine section_query(nb::object agent, std::vector<std::string> focus, nb::object deps) {
  return Coroutine(section_task(std::move(agent), std::move(focus), std::move(deps)));
}

// Differs from `business_query_tool` in the agent and the focus it passes on; both read the agent
// from `self` and so need a finished `init_documentation_agent`.
Coroutine technical_query_tool(nb::object self, nb::object deps) {
  return section_query(nb::cast<AbstractDocumentationAgent&>(self).technical_agent,
                       implementations::technical_documentation_focus(), std::move(deps));
}

Coroutine business_query_tool(nb::object self, nb::object deps) {
  return section_query(nb::cast<AbstractDocumentationAgent&>(self).business_agent,
                       implementations::business_documentation_focus(), std::move(deps));
}

Coroutine generate_documentation(nb::object self, nb::object deps) {
  return Coroutine(both_sections_task(std::move(self), std::move(deps)));
}

DocumentationOutput generate_documentation_sync(nb::handle self, nb::handle deps) {
  nb::module_ asyncio = common::py::cached_module("asyncio");
  // `_get_running_loop` returns None without a loop, where `get_running_loop` would raise. The
  // test comes before the coroutine is made, so a refused call leaves none behind that was never
  // awaited.
  nb::object loop = asyncio.attr("_get_running_loop")();
  if (!loop.is_none()) {
    throw std::runtime_error(
        "generate_documentation_sync cannot be called from an async context. Use 'await generate_documentation()' "
        "instead.");
  }
  nb::object result = asyncio.attr("run")(self.attr("generate_documentation")(deps));
  return nb::cast<DocumentationOutput>(result);
}

implementations::py::VendorClasses& DocumentationAgents::classes() {
  // Created on the first call and shared by reference, so a change made through one caller is seen
  // by the rest.
  static implementations::py::VendorClasses table;
  return table;
}

}  // namespace pellar::agent::py
