/*
 * Sums expectation results into counts per aggregate and keeps, at each result's own position, the
 * issues it stands for.
 */
#include "core/pipelines/expectation_tally.hpp"

#include "common/errors.hpp"

namespace pellar::core::pipelines {

std::int64_t add_expectation_result(ExpectationAggregate& aggregate, const ExpectationResult& result) {
  if (result.passed) {
    aggregate.tested += result.elements;
    return 0;
  }
  // A failed result without a failure count adds its elements as tested and raises no issue; with
  // 100 elements and 7 failed, tested grows by 93 and then 7, found by 7.
  const std::int64_t failed = result.failed.value_or(0);
  aggregate.tested += result.elements - failed;  // the passed elements
  const std::int64_t issues = failed > 0 ? failed : 0;
  aggregate.tested += issues;
  aggregate.found += issues;
  return issues;
}

ExpectationTally tally_expectations(std::span<const ExpectationResult> results, std::size_t aggregate_count) {
  ExpectationTally tally;
  tally.aggregates.resize(aggregate_count);
  tally.issues.reserve(results.size());
  for (const ExpectationResult& result : results) {
    if (result.aggregate >= aggregate_count) throw common::InvalidArgument("An expectation result names no aggregate.");
    tally.issues.push_back(add_expectation_result(tally.aggregates[result.aggregate], result));
  }
  return tally;
}

}  // namespace pellar::core::pipelines
