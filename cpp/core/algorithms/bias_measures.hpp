#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::algorithms {

// The built-in correlation measures of the bias trees over rows of a converted table, as
// the measure functions compute them over those rows' values: Pearson's coefficient (also
// the point-biserial one of a numeric binary variable), Cramér's V and the rank-biserial
// correlation. Categorical variables are given as codes (-1 missing) and recoded in order
// of first appearance within the measured rows, as the functions factorise their input.

enum class NativeMeasure { kPearson, kCramersV, kRankBiserial };

/// The two variables of a measure, one entry per table row, first argument first.
struct MeasureColumns {
  NativeMeasure measure = NativeMeasure::kPearson;
  std::span<const double> first_values;        // Pearson
  std::span<const double> second_values;       // Pearson, rank-biserial
  std::span<const std::int32_t> first_codes;   // Cramér's V, rank-biserial
  std::span<const std::int32_t> second_codes;  // Cramér's V
  std::int32_t first_categories = 0;
  std::int32_t second_categories = 0;
};

/// The measure over the rows `rows` (in row order).
double measure_rows(const MeasureColumns& columns, std::span<const std::int64_t> rows);

/// The measure of each side of the cuts of `order` (rows ascending by a split column):
/// for cut k, the left side is order[0, cuts[k]) and the right side order[cuts[k], end)
/// followed by `tail`; only rows whose `flags` share a bit with `group` take part (every
/// row when `group` is 0). Pearson's coefficient runs on running co-moments and Cramér's
/// V on running tables; the rank-biserial correlation is measured directly.
struct CutMeasures {
  std::vector<double> left;
  std::vector<double> right;
};
CutMeasures measure_cuts(const MeasureColumns& columns, std::span<const std::int64_t> order,
                         std::span<const std::int64_t> tail, std::span<const std::size_t> cuts,
                         std::span<const std::uint8_t> flags, std::uint8_t group);

/// The rows of `rows` whose flags share a bit with `group` (all of them when `group` is 0).
std::vector<std::int64_t> rows_in_group(std::span<const std::int64_t> rows, std::span<const std::uint8_t> flags,
                                        std::uint8_t group);

}  // namespace pellar::core::algorithms
