#include <string>

#include "agent/implementations/code_assessment_agents/py/code_assessment.hpp"
#include "common/py/console.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "engine/daemons/py/publishing.hpp"
#include "engine/daemons/py/scan_workspace.hpp"
#include "engine/daemons/request_handlers/py/llm_handlers.hpp"

namespace pellar::engine::daemons::request_handlers::py {
namespace {

using common::py::output;
namespace assesspy = agent::implementations::code_assessment_agents::py;

void publish_assessment(const char* type, nb::handle result, nb::handle path, nb::handle publisher) {
  nb::dict message = daemons::py::reply(type, result);
  message["filename"] = path;
  daemons::py::publish_json(message, publisher);
}

}  // namespace

void handle_code_assessment(nb::handle action_json, nb::handle scan_results_dict, nb::handle publisher) {
  nb::object agent = assesspy::CodeAssessmentProvider::get_instance();
  nb::object path = nb::borrow(action_json)["path"];
  if (agent.is_none()) {
    output("Assessment exception on : " + common::py::text_of(path));
    nb::dict result;
    result["state"] = "error";
    result["result"] = "LLM agent not available";
    publish_assessment("assessment_error", result, path, publisher);
    return;
  }
  try {
    nb::object scan_results = nb::borrow(scan_results_dict)[path];
    if (scan_results.is_none()) throw nb::value_error("Scan results not found for file");
    nb::str source = daemons::py::get_file_source(path);
    output("Making query to Assessment Agent");
    nb::object response = agent.attr("query")(source, scan_results);
    nb::object sections_of = response.attr("output").attr("model_dump")();
    output("Response from agent received");
    nb::list sections;
    for (auto [title, body] : nb::cast<nb::dict>(sections_of)) {
      nb::dict section;
      section["title"] = title;
      section["body"] = body;
      sections.append(section);
    }
    nb::dict result;
    result["state"] = "completed";
    result["test_id"] = path;
    result["result"] = sections;
    publish_assessment("assessment_result", result, path, publisher);
  } catch (...) {
    nb::object error = common::py::exception_to_python(std::current_exception());
    if (!common::py::is_ordinary_exception(error)) throw;
    output("Assessment Exception on : " + common::py::text_of(path));
    nb::dict result;
    result["state"] = "error";
    result["result"] = common::py::cached_module("traceback").attr("format_exception")(error);
    publish_assessment("assessment_error", result, path, publisher);
    output("Exception: " + common::py::text_of(nb::str(error)));
  }
}

}  // namespace pellar::engine::daemons::request_handlers::py
