/*
 * Decides whether a node's continuous feature can be cut at all and, if so, turns the quantiles of
 * its present values into distinct ascending cut points; `values_at` gathers such node values out
 * of a whole column by row position.
 */
#include "core/algorithms/trees/node_thresholds.hpp"

#include <algorithm>
#include <cmath>

#include "core/datasets/column_statistics.hpp"

namespace pellar::core::algorithms::trees {

NodeThresholds node_thresholds(std::span<const double> node_values, std::span<const double> fractions) {
  NodeThresholds out;
  // `all_identical`: one distinct value, a missing value counting as one more.
  std::vector<double> present;
  present.reserve(node_values.size());
  for (double value : node_values) {
    if (!std::isnan(value)) present.push_back(value);
  }
  // Values {5, 5} leave `splits` false, while {5, NaN} keep it true: the one present value can
  // still be separated from the missing one.
  const bool missing = present.size() != node_values.size();
  out.splits = !present.empty();
  if (out.splits && !missing) {
    out.splits = std::any_of(present.begin(), present.end(), [&](double value) { return value != present.front(); });
  }
  if (!out.splits) return out;
  // `quantiles`, then the distinct values ascending (the first of equal values kept).
  for (double value : datasets::quantiles_at(present, fractions)) {
    // Neighbouring quantiles coincide when many rows share a value. The linear search costs by the
    // number of fractions, not of rows.
    if (std::find(out.thresholds.begin(), out.thresholds.end(), value) == out.thresholds.end()) {
      out.thresholds.push_back(value);
    }
  }
  std::stable_sort(out.thresholds.begin(), out.thresholds.end());
  return out;
}

std::vector<double> values_at(RowValues values, std::span<const std::int64_t> rows) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (std::int64_t row : rows) out.push_back(values[static_cast<std::size_t>(row)]);
  return out;
}

}  // namespace pellar::core::algorithms::trees
