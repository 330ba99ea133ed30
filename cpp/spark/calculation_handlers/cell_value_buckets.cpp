#include "spark/calculation_handlers/cell_value_buckets.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace pellar::spark::calculation_handlers {

using plans::cell_at;

namespace {

// A double cast to an int as Spark casts it outside ANSI mode: truncated toward zero, NaN as 0,
// saturated at the int's range.
std::int64_t spark_int(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int64_t>(value);
}

// Side s's bucket of `v` as `cell_buckets_plan` finds it; -1 for a value outside its edges.
std::int64_t side_bucket(const CellBuckets& buckets, std::size_t s, double v) {
  const std::int64_t count = buckets.buckets[s];
  if (!(v >= buckets.first[s] && v <= buckets.last[s])) {
    // The edges reach every finite value of the side: an infinity counts in the outer bucket on its side.
    if (std::isinf(v)) return v < 0.0 ? 0 : count - 1;
    return -1;
  }
  if (buckets.single[s] == 1) return count - 1;
  const std::int64_t guess =
      std::min(std::max(spark_int((v - buckets.first[s]) / buckets.width[s]), std::int64_t{0}), count - 1);
  const auto at = static_cast<std::size_t>(buckets.offset[s] + guess);
  if (v < buckets.all_edges[at]) return guess - 1;
  if (guess + 1 < count && v >= buckets.all_edges[at + 1]) return guess + 1;
  return guess;
}

}  // namespace

bool few_cell_values(std::span<const plans::Row> pass_one) {
  // A key per present value of a cell, and one for its missing values.
  auto rows = static_cast<std::int64_t>(pass_one.size());
  for (const plans::Row& row : pass_one) {
    rows += std::max<std::int64_t>(cell_at(row, 4).as_int(0), 0);
    if (rows > kMostCellValueRows) return false;
  }
  return true;
}

std::vector<std::vector<std::vector<std::int64_t>>> cell_value_bucket_counts(
    const CellBuckets& buckets, std::span<const plans::Row> values, std::span<const std::vector<SideSummary>> summaries,
    const SideEdges& edges) {
  std::vector<std::vector<std::vector<std::int64_t>>> out = node_counts_from({}, summaries, edges);
  for (const plans::Row& row : values) {
    const std::int64_t k = cell_at(row, 0).as_int(-1);
    const std::int64_t slot = cell_at(row, 1).as_int(-1);
    const std::int64_t cell = cell_at(row, 2).as_int(-2);
    if (cell_at(row, 3).as_int(1) != 0 || k < 0 || static_cast<std::size_t>(k) >= out.size()) continue;
    if (slot < 0 || cell < -1 || cell + 1 >= buckets.stride) continue;
    const auto key = static_cast<std::size_t>(slot * buckets.stride + cell + 1);
    if (key >= buckets.start.size()) continue;
    const double v = cell_at(row, 4).as_double();
    const std::int64_t rows = cell_at(row, 5).as_int(0);
    auto& sides = out[static_cast<std::size_t>(k)];
    const auto begin = static_cast<std::size_t>(buckets.start[key]);
    for (std::size_t j = begin; j < begin + static_cast<std::size_t>(buckets.runs[key]); ++j) {
      const auto s = static_cast<std::size_t>(buckets.listed[j]);
      const std::int64_t b = side_bucket(buckets, s, v);
      if (s >= sides.size() || b < 0 || static_cast<std::size_t>(b) >= sides[s].size()) continue;
      sides[s][static_cast<std::size_t>(b)] += rows;
    }
  }
  return out;
}

}  // namespace pellar::spark::calculation_handlers
