#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/algorithms/concept_significance.hpp"
#include "core/pipelines/bias_statistics.hpp"

namespace pellar::core::pipelines {

// A bias measure crosses its threshold by chance alone in a small segment (the Cramer's V of
// 40 rows is often above 0.2 with no association at all), so a proxy, correlation or
// limited-features finding also needs a two-sample test that rejects. The tests compare
// classes of a variable: its codes when it has at most kTestClasses of them, else (numbers)
// its deciles.

inline constexpr std::size_t kTestClasses = 10;

/// Each row's class (-1 for none: a missing value) and the number of classes.
struct TestClasses {
  std::vector<std::int64_t> ids;
  std::size_t count = 0;
};

/// The test classes of a variable: a numeric one that is not coded, or has more than
/// kTestClasses codes, by its deciles; any other by its codes.
TestClasses test_classes(const MeasureVariable& variable);

/// The rows at `rows` counted by class (rows without a class left out).
std::vector<std::int64_t> class_counts_at(const TestClasses& classes, std::span<const std::int64_t> rows);

/// The rows at `rows` counted by target class within feature class, for the concept test.
algorithms::ClassCounts joint_counts_at(const TestClasses& target, const TestClasses& feature,
                                        std::span<const std::int64_t> rows);

}  // namespace pellar::core::pipelines
