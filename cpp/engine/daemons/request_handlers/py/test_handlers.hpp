#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::request_handlers::py {

/// Runs one test configuration (its "version" forced to "2.0.0" in place) on a stored scan,
/// logs it in the engine database and answers the result's JSON form as an object.
nb::object run_test(nb::handle scan_results, nb::handle rca_recommender, nb::handle line_number, nb::handle test_config,
                    nb::handle telemetry);

/// The "test" action: runs the request's test on the scan stored under its path, publishes
/// "test_result" and keeps the record under the test id; an ordinary failure publishes
/// "test_failure", is reported to the dashboard and drops the test id's record.
void handle_run_test(nb::handle action_json, nb::handle scan_results_dict, nb::handle test_results_dict,
                     nb::handle rca_recommender, nb::handle telemetry, nb::handle publisher_socket);

}  // namespace pellar::engine::daemons::request_handlers::py
