#include "core/snapshots/leakage_scans.hpp"

#include <algorithm>
#include <cstddef>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/kind_lists.hpp"

namespace pellar::core::snapshots {

PairRows complete_pairs(const datasets::TableColumn& first, const datasets::TableColumn& second) {
  PairRows pairs;
  const std::int64_t rows = first.rows();
  if (second.rows() != rows) return pairs;
  std::int64_t row = 0;
  while (row < rows && first.valid(row) && second.valid(row)) ++row;
  if (row == rows) return pairs;
  // Only a pair with a gap is measured on a selection: the rows before the first gap are
  // all complete.
  pairs.all = false;
  pairs.rows.reserve(static_cast<std::size_t>(rows - 1));
  for (std::int64_t kept = 0; kept < row; ++kept) pairs.rows.push_back(kept);
  for (++row; row < rows; ++row) {
    if (first.valid(row) && second.valid(row)) pairs.rows.push_back(row);
  }
  return pairs;
}

std::vector<std::int64_t> complete_among(const PairRows& pairs, std::span<const std::int64_t> positions) {
  if (pairs.all) return {positions.begin(), positions.end()};
  std::vector<std::int64_t> kept;
  kept.reserve(std::min(positions.size(), pairs.rows.size()));
  // Both lists ascend: one walk through them.
  auto complete = pairs.rows.begin();
  for (const std::int64_t row : positions) {
    complete = std::lower_bound(complete, pairs.rows.end(), row);
    if (complete == pairs.rows.end()) break;
    if (*complete == row) kept.push_back(row);
  }
  return kept;
}

FeatureMeasure leakage_feature_measure(bool listed_categorical, bool typed_categorical, bool date_time) {
  // The same rule as the bias-analysis stages: a date-time is continuous, never categorical.
  const datasets::StageFeatureKind kind =
      datasets::stage_feature_kind(!typed_categorical, typed_categorical, date_time);
  const datasets::StageFeatureKind order =
      datasets::stage_feature_kind(!listed_categorical, listed_categorical, date_time);
  return {kind.categorical, order.categorical};
}

std::vector<double> pair_instants(const datasets::TableColumn& date_times, const PairRows& pairs) {
  if (pairs.all) return datasets::column_numbers(date_times);
  return datasets::column_numbers(date_times, pairs.rows);
}

}  // namespace pellar::core::snapshots
