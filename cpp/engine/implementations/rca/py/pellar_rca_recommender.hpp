#pragma once

#include "common/py/nb.hpp"
#include "engine/interfaces/py/contracts.hpp"

namespace pellar::engine::implementations::rca::py {

// Chooses the RCA plan for a finished test: the pool's plan for the test's name when the
// test found issues, with the test's own parameters copied into the plan's node tests.
class PellarRCARecommender : public interfaces::py::AbstractRCARecommender {
 public:
  /// Keeps `rca_test_pool`, or builds the packaged pool when it is None.
  explicit PellarRCARecommender(nb::handle rca_test_pool);

  nb::object rca_config_pool;

  /// A new copy of the pool's plan with the result's parameter overrides applied, or None
  /// when the result has no issue rows or the pool has no plan for its test.
  nb::object recommend(nb::handle test_config) const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::implementations::rca::py
