#include "agent/implementations/code_assessment_agents/py/code_assessment.hpp"

#include <algorithm>
#include <cctype>

#include "agent/implementations/code_assessment_agents/batch_code.hpp"
#include "agent/llm/py/llm_agent.hpp"
#include "agent/prompts/py/prompt.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/record_errors.hpp"
#include "common/py/text_codec.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent::implementations::code_assessment_agents::py {
namespace {

using namespace nb::literals;
using common::py::Coroutine;
using common::py::CoroutineTask;

// The packaged prompt, read once per process at the first agent built without one.
const std::string& packaged_system_prompt() {
  static const std::string* text =
      new std::string(nb::cast<std::string>(prompts::py::get_prompt("assessment_system_prompt")));
  return *text;
}

using common::py::text_of;

// The metadata of the states created after `after` and up to `last`, in the scan's order,
// as the interpreter prints the list.
std::string batch_metadata(nb::handle scan_results, std::int64_t after, std::int64_t last) {
  nb::list collected;
  for (nb::handle state : scan_results.attr("values")) {
    std::int64_t line = nb::cast<std::int64_t>(state.attr("line_no"));
    if (after < line && line <= last) collected.append(state.attr("metadata_json")());
  }
  return text_of(nb::repr(collected));
}

struct Batch {
  std::string code;
  std::int64_t first;
  std::int64_t last;
};

std::vector<Batch> batches_of(const std::string& code, std::int64_t batch_size) {
  CodeBatches cut = batch_code(code, batch_size);
  std::vector<Batch> out;
  for (std::size_t i = 0; i < cut.batches.size(); ++i) {
    const std::string& text = cut.batches[i];
    std::int64_t first = cut.line_numbers[i];
    std::int64_t lines = 1 + static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
    out.push_back(Batch{text, first, first + lines - 1});
  }
  return out;
}

CoroutineTask query_task(nb::object self, std::string code, nb::object scan_results, std::int64_t batch_size) {
  nb::object agent = nb::cast<AbstractBaseCodeLoopingAgent&>(self).agent;
  nb::object result = nb::none();
  std::int64_t last_line_no = 0;
  for (const Batch& batch : batches_of(code, batch_size)) {
    std::string prompt = batch_prompt(text_of(result), batch.first, batch.last, batch.code,
                                      batch_metadata(scan_results, last_line_no, batch.last));
    result = co_await agent.attr("run")(nb::str(prompt.c_str(), prompt.size()));
    last_line_no = batch.last;
  }
  co_return result;
}

}  // namespace

const char* const kCodeReportDoc =
    "Model class representing the output for code assessment reports.\n"
    "\n"
    "This class defines the schema for comprehensive code review reports with\n"
    "various sections covering different aspects of the code analysis.\n"
    "\n"
    "Attributes:\n"
    "    summary: Overall summary of the code assessment.\n"
    "    immediate_fixes: List of urgent issues that need immediate attention.\n"
    "    lineage_review: Analysis of lineage.\n"
    "    code_quality_and_maintain: Evaluation of code quality and maintainability\n"
    "        aspects.\n"
    "    model_and_analysis: Assessment of models.\n"
    "    efficiency: Analysis of code performance and optimization opportunities.";

CodeReportOutput CodeReportOutput::model_validate(nb::handle value) {
  CodeReportOutput* same = nullptr;
  if (nb::try_cast<CodeReportOutput*>(value, same) && same != nullptr) return *same;
  common::py::RecordErrors errors;
  CodeReportOutput report;
  if (!PyDict_Check(value.ptr())) {
    errors.add("(root)", "Input should be a valid dictionary or instance of CodeReportOutput");
  } else {
    for (std::size_t i = 0; i < kReportFields.size(); ++i) {
      PyObject* item = PyDict_GetItemString(value.ptr(), kReportFields[i].name);
      if (item == nullptr) {
        errors.add(kReportFields[i].name, "Field required");
      } else if (!PyUnicode_Check(item)) {
        errors.add(kReportFields[i].name, "Input should be a valid string");
      } else {
        report.values[i] = nb::cast<std::string>(nb::handle(item));
      }
    }
  }
  errors.raise_if_any("CodeReportOutput");
  return report;
}

nb::object CodeReportOutput::model_json_schema() {
  nlohmann::ordered_json properties = nlohmann::ordered_json::object();
  nlohmann::ordered_json required = nlohmann::ordered_json::array();
  for (const ReportField& field : kReportFields) {
    std::string title = field.name;
    // The title a field's name makes: words capitalised, joined by blanks.
    bool start = true;
    for (char& c : title) {
      if (c == '_') {
        c = ' ';
        start = true;
      } else if (start) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        start = false;
      }
    }
    properties[field.name] = {{"description", field.description}, {"title", title}, {"type", "string"}};
    required.push_back(field.name);
  }
  nlohmann::ordered_json schema = {{"description", kCodeReportDoc},
                                   {"properties", properties},
                                   {"required", required},
                                   {"title", "CodeReportOutput"},
                                   {"type", "object"}};
  return common::py::json_loads(schema.dump());
}

nb::dict CodeReportOutput::field_descriptions() {
  nb::dict out;
  for (const ReportField& field : kReportFields) out[field.name] = field.description;
  return out;
}

nb::dict CodeReportOutput::model_dump() const {
  nb::dict out;
  for (std::size_t i = 0; i < kReportFields.size(); ++i) out[kReportFields[i].name] = values[i];
  return out;
}

nb::list CodeReportOutput::items() const {
  nb::list out;
  for (std::size_t i = 0; i < kReportFields.size(); ++i) out.append(nb::make_tuple(kReportFields[i].name, values[i]));
  return out;
}

std::string CodeReportOutput::repr() const {
  std::string text = "CodeReportOutput(";
  for (std::size_t i = 0; i < kReportFields.size(); ++i) {
    if (i > 0) text += ", ";
    text +=
        common::str_cat(kReportFields[i].name, "=", text_of(nb::repr(nb::str(values[i].c_str(), values[i].size()))));
  }
  return text + ")";
}

std::string batch_prompt(const std::string& current_report, std::int64_t first_line, std::int64_t last_line,
                         const std::string& code, const std::string& metadata) {
  return common::str_cat("\n            Current Report: ", current_report,
                         "\n\n            Batch Line Numbers: ", first_line, " to ", last_line,
                         "\n\n            Code Snippet:\n            ", code,
                         "\n\n            Scan Results Metadata:\n            ", metadata, "\n            ");
}

int AbstractBaseCodeLoopingAgent::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, agent);
}
void AbstractBaseCodeLoopingAgent::clear() { agent = nb::object(); }

void init_looping_agent(AbstractBaseCodeLoopingAgent& self, nb::handle model, nb::handle custom_system_prompt,
                        int max_query_retries) {
  // An empty prompt given is a prompt: only none takes the packaged one.
  std::string system_prompt =
      custom_system_prompt.is_none() ? packaged_system_prompt() : nb::cast<std::string>(nb::str(custom_system_prompt));
  self.agent = nb::cast(llm::py::Agent(nb::borrow(model), nb::str(system_prompt.c_str(), system_prompt.size()),
                                       nb::borrow(nb::type<CodeReportOutput>()), nb::none(), max_query_retries));
  self.max_query_retries = max_query_retries;
}

nb::object query(nb::handle self, const std::string& code, nb::handle scan_results, std::int64_t batch_size) {
  nb::object agent = nb::cast<AbstractBaseCodeLoopingAgent&>(self).agent;
  nb::object result = nb::none();
  std::int64_t last_line_no = 0;
  for (const Batch& batch : batches_of(code, batch_size)) {
    std::string prompt = batch_prompt(text_of(result), batch.first, batch.last, batch.code,
                                      batch_metadata(scan_results, last_line_no, batch.last));
    result = agent.attr("run_sync")(nb::str(prompt.c_str(), prompt.size()));
    last_line_no = batch.last;
  }
  return result;
}

Coroutine query_async(nb::object self, std::string code, nb::object scan_results, std::int64_t batch_size) {
  return Coroutine(query_task(std::move(self), std::move(code), std::move(scan_results), batch_size));
}

implementations::py::VendorClasses& CodeAssessmentAgents::classes() {
  static implementations::py::VendorClasses table;
  return table;
}

}  // namespace pellar::agent::implementations::code_assessment_agents::py
