#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pellar::core::pipelines {

// The counts of an expectation-suite scan. Each result of the suite checked some elements of
// one column against one expectation type; the results of one (type, column) pair share an
// aggregate. An aggregate counts every element its results checked as tested, and every
// failed element of a failed result as found; a failed result with failed elements stands for
// one issue per element. A result whose expectation passed (its failures within the share the
// expectation allows, as a not-null check's `mostly`) finds nothing and stands for no issue.

struct ExpectationResult {
  std::size_t aggregate = 0;           // its (type, column) pair's position, in first-seen order
  std::int64_t elements = 0;           // the elements checked (0 when the result does not say)
  std::optional<std::int64_t> failed;  // the elements that failed, when the result says
  bool passed = false;                 // the expectation held over the result's elements
};

struct ExpectationAggregate {
  std::int64_t tested = 0;
  std::int64_t found = 0;
};

/// Adds `result` to the counts of its aggregate; answers the issues it stands for (0 for none).
std::int64_t add_expectation_result(ExpectationAggregate& aggregate, const ExpectationResult& result);

struct ExpectationTally {
  std::vector<ExpectationAggregate> aggregates;  // by position
  std::vector<std::int64_t> issues;              // per result: the issues it stands for
};

/// The aggregates' counts and the issues of `results`, whose aggregates are numbered below
/// `aggregate_count`.
ExpectationTally tally_expectations(std::span<const ExpectationResult> results, std::size_t aggregate_count);

}  // namespace pellar::core::pipelines
