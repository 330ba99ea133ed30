#pragma once

#include <vector>

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

/// One analysed failure of a batch run: the state tested, the failed result and the RCA
/// results of its analysis.
struct AnalysedFailure {
  nb::object state;
  nb::object result;
  nb::object rca_results;
};

/// Analyses every test result of a batch run that carries an RCA plan, found issues and
/// knows its test; answers every such failure, states ordered by their line (stable), the
/// failures of one state in the order the run gave them.
std::vector<AnalysedFailure> analyse_every_failure(nb::handle test_results_dict, nb::handle scan_results);

/// The same analyses as state -> (that result, its RCA results), the last qualifying result
/// of a state winning, states ordered by their line (stable).
nb::dict run_rca_on_test_results(nb::handle test_results_dict, nb::handle scan_results);

}  // namespace pellar::engine::daemons::py
