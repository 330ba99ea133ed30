#pragma once

#include <cstdint>

#include "common/py/nb.hpp"
#include "engine/anomaly_detection/core/rule_problem.hpp"

namespace pellar::engine::anomaly_detection::core::py {

// The native rule problem as the optional platform package's strategies see a problem:
// `dimension`, `lower`, `upper` and `evaluate(x)`, registered as a virtual subclass of the
// package's Problem so that its Task accepts it. Each evaluation scores one point natively
// and keeps the new rule it finds.

struct RuleSearch {
  RuleProblem* problem = nullptr;
  std::int64_t dimension = 0;
  nb::object lower;
  nb::object upper;

  double evaluate(nb::handle x);
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Runs the package's strategy object `algorithm` on `problem` for `max_iters` iterations.
void run_platform_algorithm(nb::handle algorithm, RuleProblem& problem, std::int64_t max_iters);

}  // namespace pellar::engine::anomaly_detection::core::py
