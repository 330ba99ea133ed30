#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

/// Analyses every test result of a batch run that carries an RCA plan, found issues and
/// knows its test; answers state -> (that result, its RCA results), the last qualifying
/// result of a state winning, states ordered by their line (stable).
nb::dict run_rca_on_test_results(nb::handle test_results_dict, nb::handle scan_results);

}  // namespace pellar::engine::daemons::py
