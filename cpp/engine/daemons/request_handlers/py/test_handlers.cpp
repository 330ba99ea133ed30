/*
 * Runs one test against a stored scan and publishes its outcome. The handler takes the scan by
 * path, enters its folder and calls the runner function, which validates the configuration, runs
 * it and hands back a record; the handler then adds the test id, publishes the record and stores
 * it. Ordinary failures, raised from Python or from C++, are gathered into one Python exception
 * object and answered after the try block, so both kinds share the same reply and report.
 */
#include "engine/daemons/request_handlers/py/test_handlers.hpp"

#include <exception>
#include <string>
#include <utility>

#include "common/py/console.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "engine/daemons/py/dashboard_reporting.hpp"
#include "engine/daemons/py/publishing.hpp"
#include "engine/daemons/py/scan_workspace.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"
#include "engine/implementations/runners/py/pellar_test_runner.hpp"
#include "engine/entities/test_config/py/entity_test.hpp"
#include "engine/implementations/db/py/sqlite_storage_test_logs.hpp"

namespace pellar::engine::daemons::request_handlers::py {
namespace {

using namespace nb::literals;
using common::py::output;

}  // namespace

nb::object run_test(nb::handle scan_results, nb::handle rca_recommender, nb::handle line_number, nb::handle test_config,
                    nb::handle telemetry) {
  // Set before validation so that the model sees it; the change also shows in the configuration
  // object the caller passed.
  test_config["version"] = "2.0.0";
  nb::object test = nb::type<entities::test_config::py::EntityTest>().attr("model_validate")(test_config);
  nb::object storage = nb::type<implementations::db::py::SQLiteStorageTestLogs>()();
  implementations::runners::py::PellarV1ContextAwareRunner test_runner(
      nb::borrow(scan_results), nb::borrow(rca_recommender), nb::borrow(telemetry));
  // The reply is the record's wire form, made below from the tables the test log wrote.
  test_runner.keep_written_tables = true;
  // The runner moves into a Python object here, so its options must be set on the C++ object
  // before this line.
  nb::object runner = nb::cast(std::move(test_runner));
  nb::object result = runner.attr("run")("test_config"_a = test, "line_no"_a = line_number, "logs_storage"_a = storage);
  // The record is written as JSON once, where it is published: its wire values are taken
  // as they are, not written to text and read back here.
  if (nb::isinstance<entities::results::py::EntityTestResult>(result)) {
    return nb::cast<entities::results::py::EntityTestResult&>(result).wire_record();
  }
  // A result of another type has no wire record to take, so it goes through its own JSON text.
  return common::py::cached_module("json").attr("loads")(result.attr("to_json")());
}

void handle_run_test(nb::handle action_json, nb::handle scan_results_dict, nb::handle test_results_dict,
                     nb::handle rca_recommender, nb::handle telemetry, nb::handle publisher_socket) {
  // These lookups stay outside the try: the failure reply itself needs the id and the path, so a
  // request without one of the keys raises to the caller.
  nb::object test_id = action_json["test_id"];
  nb::object path = action_json["path"];
  nb::object test_config = action_json["test_config"];
  nb::object error;
  try {
    output("Test started: " + common::py::text_of(test_id));
    output("Using scan results for " + common::py::text_of(path));
    nb::object scan_results = scan_results_dict[path];
    // An absent "line_no" becomes None instead of raising.
    nb::object line_number = action_json.attr("get")("line_no");
    nb::object record;
    {
      // The inner block ends this guard before the reply is built, and also when the run throws.
      daemons::py::InScanFolder in_scan_folder(scan_results);
      record = run_test(scan_results, rca_recommender, line_number, test_config, telemetry);
    }
    record["test_id"] = test_id;
    nb::dict reply;
    reply["type"] = "test_result";
    reply["result"] = record;
    reply["filename"] = path;
    daemons::py::publish_json(reply, publisher_socket);
    output("Test finished: " + common::py::text_of(test_id));
    // Stored only after publishing succeeded; if publishing throws an ordinary error, control goes
    // to the failure path and no record is kept.
    test_results_dict[test_id] = record;
    return;
  } catch (nb::python_error& e) {
    // KeyboardInterrupt and SystemExit do not derive from Exception, so they pass through to the
    // caller instead of becoming a test failure.
    if (!e.matches(PyExc_Exception)) throw;
    error = common::py::exception_value(e);
  } catch (const std::exception&) {
    error = common::py::exception_to_python(std::current_exception());
    if (!common::py::is_ordinary_exception(error)) throw;
  }
  const std::string text = common::py::exception_text(error);
  output("Test Exception: " + common::py::text_of(test_id));
  nb::dict reply;
  reply["type"] = "test_failure";
  reply["result"] = common::py::str_from_utf8(text);
  reply["test_id"] = test_id;
  reply["filename"] = path;
  daemons::py::publish_json(reply, publisher_socket);
  if (!telemetry.is_none()) {
    nb::object label =
        nb::isinstance<nb::dict>(test_config) ? nb::object(test_config.attr("get")("alias")) : nb::none();
    std::string message = common::py::exception_type_name(error) + ": " + text;
    daemons::py::log_error_to_dashboard(telemetry, nb::str(message.c_str()), nb::str("test"), label);
  }
  output("Exception: " + text);
  // The None default keeps pop from raising when the id has no record; a record from an earlier
  // run of the same test goes too.
  test_results_dict.attr("pop")(test_id, nb::none());
}

}  // namespace pellar::engine::daemons::request_handlers::py
