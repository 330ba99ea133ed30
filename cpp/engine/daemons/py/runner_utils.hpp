#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

inline constexpr const char* kRunnerUtilsModule = "pellar_navlet.engine.daemons.runner_utils";

/// Runs the first `max_tests` recommended tests of every debug candidate state of a scan,
/// without test logs; answers each state's results in run order (states in the order of
/// their first result). A test that fails with an ordinary error is logged at debug level
/// and skipped; interrupts and exit requests pass through.
nb::dict run_tests(nb::handle scan_results, nb::handle test_recommender_repository, nb::handle test_runner,
                   nb::handle rca_repo, long max_tests, nb::handle telemetry);

/// The older batch run: every candidate state, one flat list of results in run order; a
/// test that fails with an ordinary error is skipped silently.
nb::list run_tests_flat(nb::handle scan_results, nb::handle test_recommender_repository, nb::handle test_runner,
                        nb::handle rca_repo, long max_tests, nb::handle telemetry);

}  // namespace pellar::engine::daemons::py
