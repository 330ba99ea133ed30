/*
 * Reduces a variable to one small class id per row and counts those ids over chosen rows. The ids
 * cover the whole variable, so one TestClasses can serve many row selections. The entries of
 * `rows` are positions into `ids` and must lie within it.
 */
#include "core/pipelines/finding_test_classes.hpp"

#include <algorithm>
#include <utility>

#include "core/algorithms/segment_significance.hpp"

namespace pellar::core::pipelines {

TestClasses test_classes(const MeasureVariable& variable) {
  // A coded numeric variable with 10 codes keeps them, while one with 11 goes to quantiles; a
  // variable that is not numeric keeps its codes however many there are.
  if (variable.numeric && (!variable.coded || variable.count > static_cast<std::int64_t>(kTestClasses))) {
    auto [ids, count] = algorithms::quantile_classes(variable.numbers, kTestClasses);
    return {std::move(ids), count};
  }
  return {std::vector<std::int64_t>(variable.codes.begin(), variable.codes.end()),
          static_cast<std::size_t>(std::max<std::int64_t>(variable.count, 0))};
}

std::vector<std::int64_t> class_counts_at(const TestClasses& classes, std::span<const std::int64_t> rows) {
  std::vector<std::int64_t> counts(classes.count, 0);
  for (std::int64_t row : rows) {
    const std::int64_t id = classes.ids[static_cast<std::size_t>(row)];
    if (id >= 0 && static_cast<std::size_t>(id) < classes.count) ++counts[static_cast<std::size_t>(id)];
  }
  return counts;
}

algorithms::ClassCounts joint_counts_at(const TestClasses& target, const TestClasses& feature,
                                        std::span<const std::int64_t> rows) {
  std::vector<std::int64_t> target_index, feature_index;
  target_index.reserve(rows.size());
  feature_index.reserve(rows.size());
  for (std::int64_t row : rows) {
    // Both lists grow by one entry per row, which keeps the pairs aligned; an id of -1 is passed
    // on, not dropped here.
    target_index.push_back(target.ids[static_cast<std::size_t>(row)]);
    feature_index.push_back(feature.ids[static_cast<std::size_t>(row)]);
  }
  return algorithms::class_counts(target_index, feature_index, target.count, feature.count);
}

}  // namespace pellar::core::pipelines
