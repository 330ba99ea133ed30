#pragma once

#include <cstddef>
#include <string>

#include "common/py/nb.hpp"
#include "engine/implementations/rca/rca_walk.hpp"

namespace pellar::engine::implementations::rca::py {

/// The module that defines the walk and its errors, and names its logger.
inline constexpr const char* kRcaRunnerModule = "pellar_navlet.engine.implementations.rca.pellar_rca_runner";
/// The most (node, context) pairs one walk runs the tests of.
inline constexpr std::size_t kMaxRcaSteps = rca::RcaWalk::kMaxSteps;

using rca::rca_error_message;
using rca::rca_error_name;
using rca::RcaError;

/// `__init__` of the error classes: passes the fixed message to `Exception`.
void init_rca_error(RcaError error, nb::handle self, nb::handle argument);
/// Keeps the class the binder made for `error`, which the walk raises.
void set_rca_error_type(RcaError error, nb::handle type);

/// Runs one pool test on the data of an RCA context with the node's own parameters;
/// answers (result, has issues, issue features).
nb::tuple run_test_with_context(nb::handle test_name, nb::handle test_config, nb::handle rca_config,
                                nb::handle current_context, nb::handle current_node, nb::handle test_runner,
                                nb::handle logger, nb::handle logs_storage);

/// Refuses a plan whose node tests set parameters their pool test does not take, or name
/// data by object ids the scan did not record (ValueError).
void check_rca_plan(nb::handle rca_config, nb::handle test_lookup, nb::handle code_scanner_result);

// Walks an RCA plan from its entry node along the lineage of the scanned script, running
// each node's tests on each context it reaches, and answers the results of every
// (node, context) pair. Plain and stateless: `run` is class-level.
class PellarLineageRCARunner {
 public:
  static nb::object run(nb::handle rca_config, nb::handle test_context, nb::handle code_scanner_result,
                        nb::handle logs_storage);
};

}  // namespace pellar::engine::implementations::rca::py
