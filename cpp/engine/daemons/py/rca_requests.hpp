#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

/// Validates the RCA plan, then the failed test (its "version" set to "2.0.0" in the
/// request's own object), builds the first context from the test and the stored scan, and
/// walks the plan; no test log is written.
nb::object run_rca(nb::handle scan_results, nb::handle test_config, nb::handle rca_config);

/// ({"result": one entry per node and context, keyed "<label> - <context>"}, interpretation).
nb::tuple format_rca_results(nb::handle rca_results);

}  // namespace pellar::engine::daemons::py
