/*
 * Turns a script and its scan results into documentation in two stages of model runs.
 * documentation_query creates a notes agent, whose looping_query collects the terminal nodes'
 * metadata and fills a dictionary with one entry of notes per section, and then hands that
 * dictionary to the final run of the looping agent. The stages reach their steps by name on the
 * Python object, so the method found there at the time of the call is the one that runs. An agent
 * must be initialised before it is queried, since the init functions create the framework agent
 * that the runs use. One looping agent is cached for the process.
 */
#include "agent/implementations/py/documentation_looping_agent.hpp"

#include "agent/implementations/documentation_prompts.hpp"
#include "agent/implementations/py/agent_provider.hpp"
#include "agent/llm/model_settings.hpp"
#include "agent/llm/py/llm_agent.hpp"
#include "agent/py/documentation_agent.hpp"
#include "common/py/console.hpp"
#include "common/py/environ.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/errors.hpp"

namespace pellar::agent::implementations::py {
namespace {

using namespace nb::literals;

std::string printed(nb::handle value) { return nb::cast<std::string>(nb::repr(value)); }

nb::object gemini_agent(const std::string& api_key, const std::string& model, const std::string& prompt,
                        nb::handle output_type, int retries) {
  nb::dict settings;
  settings["temperature"] = 0.0;
  nb::object gemini = nb::cast(llm::py::Model("google", model, api_key, settings));
  // The framework's default output retries; `max_query_retries` is kept but not used.
  (void)retries;
  return nb::cast(
      llm::py::Agent(gemini, nb::str(prompt.c_str(), prompt.size()), nb::borrow(output_type), nb::none(), 1));
}

std::string chosen_prompt(nb::handle system_prompt, const char* built_in) {
  // The null test has to come first, as the later ones need a real object. Null, None and an empty
  // string all select the built-in prompt.
  if (system_prompt.is_valid() && !system_prompt.is_none() && nb::len(system_prompt) > 0) {
    return nb::cast<std::string>(system_prompt);
  }
  return built_in;
}

}  // namespace

// Reports the framework agent to Python's garbage collector, so that a reference cycle running
// through it can be found; `clear` breaks such a cycle by dropping the reference.
int DocumentationBuilderGoogleAgent::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, agent);
}
void DocumentationBuilderGoogleAgent::clear() { agent = nb::object(); }
int DocumentationLoopingAgent::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, agent);
}
void DocumentationLoopingAgent::clear() { agent = nb::object(); }

void display_line(const std::string& text) {
  nb::object modules = common::py::cached_module("sys").attr("modules");
  // Looks IPython up among the loaded modules instead of importing it, so a plain script does not
  // load it just to show a line.
  if (modules.attr("__contains__")("IPython").equal(nb::bool_(true))) {
    nb::object shell = modules["IPython"].attr("get_ipython")();
    // A terminal IPython shell has no `kernel` attribute and so falls through to the console, as
    // does a process without a running shell, where get_ipython gives None.
    if (!shell.is_none() && nb::hasattr(shell, "kernel")) {
      common::py::import_module("IPython.display").attr("display")(nb::str(text.c_str(), text.size()));
      return;
    }
  }
  common::py::output(text);
}

void init_notes_agent(DocumentationBuilderGoogleAgent& self, const std::string& api_key, const std::string& model,
                      nb::handle system_prompt, int max_query_retries) {
  self.agent = gemini_agent(api_key, model, chosen_prompt(system_prompt, kNotesSystemPrompt),
                            nb::type<LoopingDocumentationBuilderOutput>(), max_query_retries);
  self.max_query_retries = max_query_retries;
}

void init_looping_agent(DocumentationLoopingAgent& self, const std::string& api_key, const std::string& model,
                        nb::handle system_prompt, int max_query_retries) {
  // Kept because documentation_query needs the key again to create the notes agent.
  self.api_key = api_key;
  self.agent = gemini_agent(api_key, model, chosen_prompt(system_prompt, kFinalSystemPrompt),
                            nb::type<LoopingDocumentationOutput>(), max_query_retries);
  self.max_query_retries = max_query_retries;
}

nb::object run_section(nb::handle self, const std::string& section, const std::string& code, nb::handle sr) {
  const DocumentationSection* chosen = find_documentation_section(section);
  // Thrown before a line is shown or a model is run; choose_query instead shows an error line and
  // returns None for a name it does not know.
  if (chosen == nullptr) throw common::InvalidArgument("Unknown documentation section: '" + section + "'");
  display_line(chosen->display);
  std::string prompt = notes_prompt(*chosen, code, printed(sr));
  return nb::cast<DocumentationBuilderGoogleAgent&>(self).agent.attr("run_sync")(
      nb::str(prompt.c_str(), prompt.size()));
}

nb::object choose_query(nb::handle self, const std::string& code, nb::handle sr, const std::string& section) {
  static const std::pair<const char*, const char*> kOperations[] = {{"Technical", "_run_technical_query"},
                                                                    {"Businesss", "_run_business_query"},
                                                                    {"Governance", "_run_governance_query"}};
  for (const auto& [name, operation] : kOperations) {
    if (section == name) return self.attr(operation)(code, sr);
  }
  display_line("Error: Section - " + section + " Not Found");
  return nb::none();
}

nb::list terminal_nodes(nb::handle scan_results) {
  return agent::py::terminal_state_metadata(scan_results.attr("values"), [](nb::handle state) {
    display_line("Error: Unknown Type - " + printed(state.type()));
  });
}

nb::dict looping_query(nb::handle self, const std::string& code, nb::handle scan_results) {
  nb::dict notes;
  // Fetched once and shared by both runs, so the two section prompts are given the same metadata.
  nb::object metadata = self.attr("_get_terminal_nodes")(scan_results);
  for (const char* section : {"Technical", "Businesss"}) {
    nb::object run = self.attr("_choose_query")(code, metadata, section);
    notes[section] = run.attr("output").attr("documentation");
  }
  return notes;
}

nb::object final_query(nb::handle self, const std::string& code, nb::handle results, nb::handle feedback) {
  std::string results_text = printed(results);
  std::optional<std::string> feedback_text;
  if (feedback.is_valid()) feedback_text = nb::cast<std::string>(nb::str(feedback));
  std::string prompt = final_prompt(code, results_text, feedback_text);
  return nb::cast<DocumentationLoopingAgent&>(self).agent.attr("run_sync")(nb::str(prompt.c_str(), prompt.size()));
}

nb::tuple documentation_query(nb::handle self, const std::string& code, nb::handle scan_results, nb::handle feedback) {
  nb::object api_key = nb::cast(nb::cast<DocumentationLoopingAgent&>(self).api_key);
  // Created anew for each query from the key alone, so the model, prompt and retries come from the
  // constructor's defaults and not from this agent.
  nb::object notes_agent = nb::type<DocumentationBuilderGoogleAgent>()(api_key);
  nb::object notes = notes_agent.attr("looping_query")(code, scan_results);
  nb::object run = feedback.is_valid() ? self.attr("_final_feedback_query")(code, notes, feedback)
                                       : self.attr("_final_query")(code, notes);
  return nb::make_tuple(run, notes);
}

nb::object& looping_agent_slot() {
  static auto* cached = new nb::object(nb::none());  // kept past the interpreter's end
  return *cached;
}

nb::object looping_agent_instance(nb::handle agent_class) {
  // The switch is tested before the cache: turning it off hides a cached agent without dropping
  // it, and turning it on again gives the same one.
  if (!llm_enabled()) return nb::none();
  nb::object& cached = looping_agent_slot();
  // The slot must be emptied with None, not with a null object, which this test would take for an
  // agent. A cached agent is returned without reading the key or `agent_class` again.
  if (!cached.is_none()) return cached;
  std::optional<std::string> key =
      common::py::get_setting(std::string(agent::llm::api_key_setting(agent::llm::Vendor::kGemini)));
  if (!key || key->empty()) return nb::none();
  cached = nb::borrow(agent_class)("api_key"_a = *key);
  return cached;
}

}  // namespace pellar::agent::implementations::py
