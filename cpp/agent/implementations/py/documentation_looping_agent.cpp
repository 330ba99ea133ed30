#include "agent/implementations/py/documentation_looping_agent.hpp"

#include "agent/implementations/py/agent_provider.hpp"
#include "agent/llm/py/llm_agent.hpp"
#include "agent/py/documentation_agent.hpp"
#include "common/py/console.hpp"
#include "common/py/environ.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/str_cat.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/model_state.hpp"

namespace pellar::agent::implementations::py {
namespace {

using namespace nb::literals;

struct Section {
  const char* name;
  const char* display;
  const char* heading;
  std::vector<const char*> focus;
};

const std::vector<Section>& sections() {
  static const auto* table = new std::vector<Section>{
      {"Technical",
       "Running Technical Query",
       "Documentation Section: Technical Layer",
       {"- Data transformations", "- Table structures", "- Code dependencies", "- Job schedules", "- Model details"}},
      {"Businesss",
       "Running Business Query",
       "Documentation Section: Business Layer",
       {"- Plain-English explanations of code functionality", "- Input and output formats (in business terms)",
        "- Business logic and rules (including key steps in processing)"}},
      {"Governance",
       "Running Governance Query",
       "Documentation Section: Governance Layer",
       {"- Potentially sensitive data (e.g. personal data)", "- Compliance considerations",
        "- Data retention policies"}},
  };
  return *table;
}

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
  if (system_prompt.is_valid() && !system_prompt.is_none() && nb::len(system_prompt) > 0) {
    return nb::cast<std::string>(system_prompt);
  }
  return built_in;
}

}  // namespace

const char* const kNotesSystemPrompt =
    "\nYou are a meticulous data science assistant. Your task is to provide detailed documentaion notes for the users "
    "code for the sub-section detailed below.\n\nPlease make bullet points for your notes.\n\nBe as concise as "
    "possible while still being thorough.\n\nMake sure to only focus on the section requested below, other sections "
    "will be handled separately.\n\nMake no assumptions about external context, focus only on the code and metadata "
    "provided.\n\nPlease focus on the following section:\n";

const char* const kFinalSystemPrompt =
    "\nYou are a meticulous data science assistant. Your task is to provide documentaion for the users code using "
    "the notes generated previously.\n\nThe code has already been picked apart in great detail with notes written, it "
    "is attached only for context.\n\nPlease write documentation with the following sections:\n    - Technical Layer: "
    "Explanations of data transformations, table scrtuctures, code dependencies, job schedules, and model details.\n"
    "    - Business Layer: A 'plain-business English' explanations of what the code does, its inputs, and its output "
    "formats. Please leave a space in the report for the user to add the name of the data owner and key "
    "stakeholders.\n\n- Use a professional, friendly, and concise tone.\n- Return the content for each heading in "
    "markdown format in a bullet point list.\n- Provide only the requested documentation, avoid adding any extra "
    "information.\n- Remember to focus on the code provided and avoid making assumptions about external context.\n\n"
    "- Code will be provided for context, but please stick to the feedback already generated.\n- Feedback has been "
    "provided for the Technical, Busienss, and Governance Layers.\n";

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
  if (modules.attr("__contains__")("IPython").equal(nb::bool_(true))) {
    nb::object shell = modules["IPython"].attr("get_ipython")();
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
  self.api_key = api_key;
  self.agent = gemini_agent(api_key, model, chosen_prompt(system_prompt, kFinalSystemPrompt),
                            nb::type<LoopingDocumentationOutput>(), max_query_retries);
  self.max_query_retries = max_query_retries;
}

std::string notes_prompt(const std::string& section, const std::string& code, nb::handle metadata) {
  const Section* chosen = nullptr;
  for (const Section& s : sections()) {
    if (section == s.name) chosen = &s;
  }
  std::string prompt = common::str_cat("\n        ", chosen->heading, "\n\n        Focus on reviewing:\n");
  for (const char* line : chosen->focus) prompt += common::str_cat("            ", line, "\n");
  prompt += common::str_cat("\n        Code:\n        ", code,
                            "\n\n        Metadata from key nodes in code scan:\n        ", printed(metadata),
                            "\n\n        Remember to keep all comments on the topic stated above, multiple other "
                            "sections are being written so there is no need to comment on anything else.\n        ");
  return prompt;
}

std::string final_prompt(const std::string& code, nb::handle results, nb::handle feedback) {
  std::string prompt = common::str_cat(
      "\n        The full code for context:\n        ", code,
      "\n\n        All of the restuts for each heading in dictionary format:\n        ", printed(results), "\n");
  if (feedback.is_valid()) {
    prompt += common::str_cat(
        "\n\n        The user has previosuly run this workflow and said they weren't happy with the output. They "
        "provided the following feedback on the documentation generated last time:\n        ",
        nb::cast<std::string>(nb::str(feedback)),
        "\n\n        Please update the documentation based on this feedback.\n");
  }
  return prompt + "        ";
}

nb::object run_section(nb::handle self, const std::string& section, const std::string& code, nb::handle sr) {
  for (const Section& s : sections()) {
    if (section == s.name) display_line(s.display);
  }
  std::string prompt = notes_prompt(section, code, sr);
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
  nb::handle data_state = nb::type<engine::entities::scanner::py::AbstractDataState>();
  nb::handle model_state = nb::type<engine::entities::scanner::py::ModelState>();
  nb::list selected;
  for (nb::handle state : scan_results.attr("values")) {
    if (nb::isinstance(state, model_state)) {
      selected.append(state.attr("metadata_json")());
    } else if (nb::isinstance(state, data_state)) {
      if (nb::len(nb::object(state.attr("children"))) == 0 || nb::len(nb::object(state.attr("parent"))) == 0) {
        selected.append(state.attr("metadata_json")());
      }
    } else {
      display_line("Error: Unknown Type - " + printed(state.type()));
    }
  }
  return selected;
}

nb::dict looping_query(nb::handle self, const std::string& code, nb::handle scan_results) {
  nb::dict notes;
  nb::object metadata = self.attr("_get_terminal_nodes")(scan_results);
  for (const char* section : {"Technical", "Businesss"}) {
    nb::object run = self.attr("_choose_query")(code, metadata, section);
    notes[section] = run.attr("output").attr("documentation");
  }
  return notes;
}

nb::object final_query(nb::handle self, const std::string& code, nb::handle results, nb::handle feedback) {
  std::string prompt = final_prompt(code, results, feedback);
  return nb::cast<DocumentationLoopingAgent&>(self).agent.attr("run_sync")(nb::str(prompt.c_str(), prompt.size()));
}

nb::tuple documentation_query(nb::handle self, const std::string& code, nb::handle scan_results, nb::handle feedback) {
  nb::object api_key = nb::cast(nb::cast<DocumentationLoopingAgent&>(self).api_key);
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
  if (!llm_enabled()) return nb::none();
  nb::object& cached = looping_agent_slot();
  if (!cached.is_none()) return cached;
  std::optional<std::string> key = common::py::get_setting("GOOGLE_API_KEY");
  if (!key || key->empty()) return nb::none();
  cached = nb::borrow(agent_class)("api_key"_a = *key);
  return cached;
}

}  // namespace pellar::agent::implementations::py
