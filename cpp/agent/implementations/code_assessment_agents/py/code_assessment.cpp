/*
 * Runs the review loop for Python callers and holds the report record with its checks and
 * conversions. init_looping_agent must come first, since it builds the agent that query and
 * query_async use. Both walk the line batches in order and put the previous result, the batch and
 * the scan metadata of its lines into a prompt, so one batch can't start before the last has
 * answered. Incoming dicts are checked against kReportFields, the same table that names the values
 * on the way out.
 */
#include "agent/implementations/code_assessment_agents/py/code_assessment.hpp"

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
  // The string is never freed, so the returned reference stays valid for the whole process. If the
  // first read throws, the static stays unset and the next call tries again.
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

// Takes its arguments by value because the coroutine frame must own them across each co_await;
// references could dangle once the caller returns.
CoroutineTask query_task(nb::object self, std::string code, nb::object scan_results, std::int64_t batch_size) {
  nb::object agent = nb::cast<AbstractBaseCodeLoopingAgent&>(self).agent;
  nb::object result = nb::none();
  std::int64_t last_line_no = 0;
  for (const LineBatch& batch : line_batches(code, batch_size)) {
    // No report exists before the first batch, so the text of None fills that slot.
    std::string prompt = batch_prompt(text_of(result), batch.first, batch.last, batch.code,
                                      batch_metadata(scan_results, last_line_no, batch.last));
    result = co_await agent.attr("run")(nb::str(prompt.c_str(), prompt.size()));
    last_line_no = batch.last;
  }
  co_return result;
}

}  // namespace

CodeReportOutput CodeReportOutput::model_validate(nb::handle value) {
  CodeReportOutput* same = nullptr;
  // nanobind casts None to a null pointer, so the null check sends None on to the dictionary
  // error.
  if (nb::try_cast<CodeReportOutput*>(value, same) && same != nullptr) return *same;
  common::py::RecordErrors errors;
  CodeReportOutput report;
  if (!PyDict_Check(value.ptr())) {
    errors.add("(root)", "Input should be a valid dictionary or instance of CodeReportOutput");
  } else {
    for (std::size_t i = 0; i < kReportFields.size(); ++i) {
      // The reference is borrowed and must not be released; keys outside kReportFields are not
      // looked at.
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

nb::object CodeReportOutput::model_json_schema() { return common::py::json_loads(code_report_schema().dump()); }

nb::dict CodeReportOutput::field_descriptions() {
  nb::dict out;
  for (const ReportField& field : kReportFields) out[field.name] = field.description;
  return out;
}

nb::dict CodeReportOutput::model_dump() const {
  nb::dict out;
  // A value belongs to its field by position alone, so values and kReportFields must keep the same
  // order.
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

int AbstractBaseCodeLoopingAgent::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, agent);
}
// Assigning an empty object drops the reference and so can break a cycle through the agent; the
// object can't serve a query afterwards.
void AbstractBaseCodeLoopingAgent::clear() { agent = nb::object(); }

void init_looping_agent(AbstractBaseCodeLoopingAgent& self, nb::handle model, nb::handle custom_system_prompt,
                        int max_query_retries) {
  // An empty prompt given is a prompt: only none takes the packaged one.
  std::string system_prompt =
      custom_system_prompt.is_none() ? packaged_system_prompt() : nb::cast<std::string>(nb::str(custom_system_prompt));
  // CodeReportOutput must already be bound, since nb::type gives a null handle for a class
  // nanobind does not know.
  self.agent = nb::cast(llm::py::Agent(nb::borrow(model), nb::str(system_prompt.c_str(), system_prompt.size()),
                                       nb::borrow(nb::type<CodeReportOutput>()), nb::none(), max_query_retries));
  self.max_query_retries = max_query_retries;
}

nb::object query(nb::handle self, const std::string& code, nb::handle scan_results, std::int64_t batch_size) {
  nb::object agent = nb::cast<AbstractBaseCodeLoopingAgent&>(self).agent;
  nb::object result = nb::none();
  std::int64_t last_line_no = 0;
  for (const LineBatch& batch : line_batches(code, batch_size)) {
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
  // Built on first use and shared by all callers, so a change made through the reference is seen
  // by the others.
  static implementations::py::VendorClasses table;
  return table;
}

}  // namespace pellar::agent::implementations::code_assessment_agents::py
