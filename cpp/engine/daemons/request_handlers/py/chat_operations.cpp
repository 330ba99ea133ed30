#include "engine/daemons/request_handlers/py/chat_handler_internal.hpp"

#include <string>
#include <vector>

#include "agent/implementations/code_assessment_agents/py/code_assessment.hpp"
#include "agent/py/code_fix_chain.hpp"
#include "agent/py/documentation_agent.hpp"
#include "common/py/code_utils.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "common/str_cat.hpp"
#include "engine/daemons/py/batch_rca.hpp"
#include "engine/daemons/py/runner_utils.hpp"
#include "engine/daemons/py/scan_workspace.hpp"
#include "engine/daemons/request_handlers/py/chat_reports.hpp"
#include "engine/implementations/scanner/py/code_scanner.hpp"

namespace pellar::engine::daemons::request_handlers::py {
namespace {

using namespace nb::literals;

// The recommended tests run for each candidate state, as the runner's own default.
constexpr long kTestsPerState = 15;
using common::py::CoroutineTask;
using common::py::text_of;
namespace assesspy = agent::implementations::code_assessment_agents::py;

// The markdown report of a code-quality review.
std::string quality_report(nb::handle report) {
  std::string text = "# Code quality Report\n\n";
  nb::dict descriptions = assesspy::CodeReportOutput::field_descriptions();
  for (nb::handle pair : report) {
    text += common::str_cat("## ", text_of(descriptions[pair[0]]), "\n\n", text_of(pair[1]), "\n\n");
  }
  return text;
}

void emit(nb::handle log, const std::string& text) { log(nb::str(text.c_str(), text.size())); }

// Leaves a context manager once, with the error in flight or none.
void leave(nb::handle scope, nb::handle error) {
  if (error.is_valid() && !error.is_none()) {
    scope.attr("__exit__")(error.type(), error, nb::getattr(error, "__traceback__", nb::none()));
  } else {
    scope.attr("__exit__")(nb::none(), nb::none(), nb::none());
  }
}

}  // namespace

CoroutineTask assess_quality_task(nb::object deps) {
  nb::object scan = deps["scan_results"];
  if (scan.is_none()) co_return nb::str("Scan file first!");
  nb::object agent = nb::type<assesspy::CodeAssessmentProvider>().attr("get_instance")();
  if (agent.is_none()) co_return nb::str("Failed to init code assessment agent");
  nb::str source = daemons::py::get_file_source(deps["filename"]);
  nb::object result = co_await agent.attr("query_async")(source, scan);
  if (result.is_none()) co_return nb::str("Agent looked at file but produced no response");
  std::string text = quality_report(result.attr("output"));
  co_return nb::str(text.c_str(), text.size());
}

CoroutineTask generate_documentation_task(nb::object deps) {
  // Read from the class at each call, so that a replaced `get_instance` is the one called.
  nb::object agent = nb::type<agent::py::PydanticDocumentationAgentProvider>().attr("get_instance")();
  if (agent.is_none()) co_return nb::str("Failed to init documentation agent");
  nb::object scan = deps["scan_results"];
  if (scan.is_none()) co_return nb::str("You need to scan the file first!");
  nb::object doc_type = deps["doc_type"];
  if (doc_type.is_none()) co_return nb::str("Please specify documentation type: technical or business");
  nb::object documentation_deps = nb::type<agent::py::DocumentationDeps>()(
      "code"_a = daemons::py::get_file_source(deps["filename"]), "scan_results"_a = scan);
  bool technical = doc_type.equal(chat_module().attr("DocType").attr("TECHNICAL"));
  nb::object result =
      co_await agent.attr(technical ? "technical_query_tool" : "business_query_tool")(documentation_deps);
  co_return result.attr("documentation");
}

// The test-and-fix chain, inside the script's folder: scan, tests, RCA, fixes,
// reconciliation and the fixed source.
CoroutineTask run_dsa_plus_task(nb::object deps, nb::object log) {
  nb::object filename = deps["filename"];
  nb::str source = daemons::py::get_file_source(filename);
  std::string source_text = text_of(source);
  nb::object folder = common::py::cached_module("pathlib").attr("Path")(filename).attr("parent");
  emit(log, "# DSA+ Analysis Report");
  nb::object scope = nb::cast(daemons::py::WorkingDirectory(folder));
  scope.attr("__enter__")();
  nb::object failure;
  try {
    nb::module_ module = chat_module();
    nb::object scanner = nb::type<engine::implementations::scanner::py::DebuggerCodeScanner>()();
    emit(log, "## Scanning code...");
    // As the editor's scan runs it: the script as the main module with its folder first on the
    // search path, and the daemon's state as it was once the scan is over, the modules the
    // script imported gone with the rest (a helper module of the same name in another
    // project's folder is then that folder's own).
    nb::object scan_results;
    daemons::py::in_scan_scope(filename, nb::str(folder),
                               [&] { scan_results = daemons::py::scan_file(scanner, filename); });
    emit(log, "Scan complete!");
    emit(log, "## Running tests...");
    nb::object test_results =
        daemons::py::run_tests(scan_results, nb::none(), nb::none(), nb::none(), kTestsPerState, nb::none());
    emit(log, "Tests complete!");
    if (nb::len(test_results) > 0) log(module.attr("summarize_pipeline_tests")(test_results));
    emit(log, "## Performing root cause analysis...");
    // Every failed test is analysed and asked a fix for, two of one line as well.
    std::vector<daemons::py::AnalysedFailure> failures = daemons::py::analyse_every_failure(test_results, scan_results);
    emit(log, "RCA complete!");
    if (!failures.empty()) {
      std::string summary = summarize_rca_failures(scan_results, failures);
      log(nb::str(summary.c_str(), summary.size()));
    }
    emit(log, "## Generating code fixes...");
    nb::dict issues;
    for (const auto& failure : failures) issues[failure.result] = nb::make_tuple(failure.state, failure.rca_results);
    nb::object fixes =
        co_await nb::cast(agent::py::run_agent_code_fix_reporting(scan_results, source, issues, nb::none(), log));
    emit(log, "Code fixes generated!");
    if (nb::len(fixes) > 0) log(module.attr("summarize_code_fixes")(scan_results, fixes));
    emit(log, "## Reconciling fixes...");
    nb::object reconciled =
        co_await nb::cast(agent::py::run_agent_code_fix_reconciliations(scan_results, source, fixes, nb::none()));
    emit(log, "Reconciliation complete!");
    if (nb::len(reconciled) > 0) {
      log(module.attr("summarize_reconciled_code_fixes")(scan_results, reconciled));
      emit(log, "## Applying reconciled code fixes...");
      nb::object fixed = agent::py::apply_reconciled_fixes(source, scan_results, reconciled);
      emit(log, "Fixes applied!");
      std::string fixed_text = text_of(fixed);
      if (!fixed_text.empty()) emit(log, code_comparison(source_text, fixed_text));
      // Fixes of the user's modules are shown in their own files.
      for (const nb::object& module_file : agent::py::reconciled_fix_modules(source, scan_results, reconciled)) {
        nb::str module_text = common::py::module_source(module_file);
        nb::str module_fixed = agent::py::apply_reconciled_fixes_in(module_text, scan_results, reconciled, module_file);
        emit(log, "### Fixes in " + text_of(module_file));
        emit(log, code_comparison(text_of(module_text), text_of(module_fixed)));
      }
    }
  } catch (...) {
    failure = common::py::exception_to_python(std::current_exception());
  }
  leave(scope, failure);
  if (failure.is_valid()) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(failure.ptr())), failure.ptr());
    throw nb::python_error();
  }
  co_return nb::none();
}

CoroutineTask dsa_plus_tool_task(nb::object ctx) {
  nb::list texts;
  nb::object log = texts.attr("append");
  co_await chat_module().attr("run_dsa_plus")(ctx.attr("deps"), "log"_a = log);
  co_return nb::str("\n\n").attr("join")(texts);
}

}  // namespace pellar::engine::daemons::request_handlers::py
