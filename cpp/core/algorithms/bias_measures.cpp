/*
 * Computes a correlation measure over chosen table rows, either once or for both sides of many
 * cuts through one row order. Pearson and Cramér's V have cut sweeps that carry running sums or
 * tables from one cut to the next, while the rank-biserial measure gathers and measures each side
 * afresh. The group filter is applied inside the sweeps, but measure_rows takes its rows as
 * already filtered. Sides of fewer than two rows give NaN.
 */
#include "core/algorithms/bias_measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/measures/correlation_kernels.hpp"

namespace pellar::core::algorithms {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Codes of `rows` renumbered by first appearance (-1 stays missing); answers the count.
std::int64_t recode(std::span<const std::int32_t> codes, std::int32_t categories, std::span<const std::int64_t> rows,
                    std::vector<std::int64_t>& out) {
  // Indexed by original code, with -1 for a code not met yet. Codes 5, 2, -1, 5 become 0, 1, -1, 0
  // and the answer is 2, so the count covers the categories present in these rows and not those of
  // the whole table.
  std::vector<std::int64_t> local(static_cast<std::size_t>(std::max(categories, 0)), -1);
  std::int64_t next = 0;
  out.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int32_t code = codes[static_cast<std::size_t>(rows[i])];
    if (code < 0) {
      out[i] = -1;
      continue;
    }
    std::int64_t& slot = local[static_cast<std::size_t>(code)];
    if (slot < 0) slot = next++;
    out[i] = slot;
  }
  return next;
}

// Running co-moments of the pairs of one side (Welford's updates): stable, and the same
// for every side made of the same rows added in the same order.
struct Comoments {
  // `rows` counts every pair offered and `n` only the complete ones, so rows == n + missing holds
  // after each add.
  std::int64_t rows = 0;
  std::int64_t missing = 0;
  std::int64_t n = 0;
  double mean_x = 0.0;
  double mean_y = 0.0;
  double sxx = 0.0;
  double syy = 0.0;
  double sxy = 0.0;
  double min_x = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();

  void add(double x, double y) {
    ++rows;
    if (std::isnan(x) || std::isnan(y)) {
      ++missing;
      return;
    }
    ++n;
    // Each difference is taken before its mean moves, and the sums multiply it by the distance to
    // the new mean; swapping these steps gives wrong sums. For (1, 2) then (3, 6), the second pair
    // has dx 2 and dy 4, the means become 2 and 4, and sxx, syy and sxy end at 2, 8 and 4, a
    // coefficient of 1.
    const double dx = x - mean_x;
    mean_x += dx / static_cast<double>(n);
    const double dy = y - mean_y;
    mean_y += dy / static_cast<double>(n);
    sxx += dx * (x - mean_x);
    syy += dy * (y - mean_y);
    sxy += dx * (y - mean_y);
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }

  double value() const {
    // A single incomplete pair makes the whole side NaN; it is not left out of the coefficient.
    if (rows < 2 || missing > 0) return kNaN;
    // A constant column is found by its exact extremes, as rounding in the running sums cannot
    // blur them; it would otherwise mean dividing by zero or by noise.
    if (min_x == max_x || min_y == max_y) return kNaN;
    // Rounding can carry the quotient slightly past 1 in size, hence the clamp.
    return std::clamp(sxy / (std::sqrt(sxx) * std::sqrt(syy)), -1.0, 1.0);
  }
};

// With `group` 0 the flags are not read, so they may then be empty.
bool in_group(std::span<const std::uint8_t> flags, std::uint8_t group, std::int64_t row) {
  return group == 0 || (flags[static_cast<std::size_t>(row)] & group) != 0;
}

// Co-moments are only ever added to, so the sides need two passes. `cuts` must ascend and stay
// within `order`. With five ordered rows and cuts 2 and 4, the first pass adds rows 0-1, then 2-3;
// the second adds the tail and row 4 for cut 4, then rows 3 and 2 for cut 2.
CutMeasures pearson_cuts(const MeasureColumns& m, std::span<const std::int64_t> order,
                         std::span<const std::int64_t> tail, std::span<const std::size_t> cuts,
                         std::span<const std::uint8_t> flags, std::uint8_t group) {
  CutMeasures out;
  out.left.resize(cuts.size());
  out.right.resize(cuts.size());
  auto add = [&](Comoments& stats, std::int64_t row) {
    if (!in_group(flags, group, row)) return;
    const auto r = static_cast<std::size_t>(row);
    stats.add(m.first_values[r], m.second_values[r]);
  };
  Comoments left;
  std::size_t done = 0;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    for (; done < cuts[k]; ++done) add(left, order[done]);
    out.left[k] = left.value();
  }
  Comoments right;
  for (std::int64_t row : tail) add(right, row);
  std::size_t from = order.size();
  for (std::size_t k = cuts.size(); k-- > 0;) {
    for (; from > cuts[k]; --from) add(right, order[from - 1]);
    out.right[k] = right.value();
  }
  return out;
}

// Counts are integers, so the right table can be had exactly by subtracting the left from the
// total, and one forward pass over ascending cuts is enough. The tail enters only the total, which
// puts it on the right of every cut.
CutMeasures cramers_cuts(const MeasureColumns& m, std::span<const std::int64_t> order,
                         std::span<const std::int64_t> tail, std::span<const std::size_t> cuts,
                         std::span<const std::uint8_t> flags, std::uint8_t group) {
  CutMeasures out;
  out.left.resize(cuts.size());
  out.right.resize(cuts.size());
  const std::int64_t xs = m.first_categories;
  const std::int64_t ys = m.second_categories;
  std::vector<std::int64_t> total(static_cast<std::size_t>(xs * ys), 0);
  std::vector<std::int64_t> left(total.size(), 0);
  std::int64_t total_rows = 0;
  std::int64_t left_rows = 0;
  auto add = [&](std::vector<std::int64_t>& table, std::int64_t& rows, std::int64_t row) {
    if (!in_group(flags, group, row)) return;
    // Counted before the codes are checked: a row with a missing code counts towards the two-row
    // minimum but enters no cell.
    ++rows;
    const std::int32_t x = m.first_codes[static_cast<std::size_t>(row)];
    const std::int32_t y = m.second_codes[static_cast<std::size_t>(row)];
    // Cells lie row by row of the first variable: with ys = 3, codes x = 1 and y = 2 fall in cell
    // 5.
    if (x >= 0 && y >= 0) ++table[static_cast<std::size_t>(x * ys + y)];
  };
  for (std::int64_t row : order) add(total, total_rows, row);
  for (std::int64_t row : tail) add(total, total_rows, row);
  std::vector<std::int64_t> right(total.size());
  std::size_t done = 0;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    for (; done < cuts[k]; ++done) add(left, left_rows, order[done]);
    out.left[k] = left_rows < 2 ? kNaN : measures::cramers_v_of_counts(left, xs, ys);
    for (std::size_t c = 0; c < right.size(); ++c) right[c] = total[c] - left[c];
    out.right[k] = total_rows - left_rows < 2 ? kNaN : measures::cramers_v_of_counts(right, xs, ys);
  }
  return out;
}

}  // namespace

// Keeps the incoming order and any repeated rows.
std::vector<std::int64_t> rows_in_group(std::span<const std::int64_t> rows, std::span<const std::uint8_t> flags,
                                        std::uint8_t group) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (std::int64_t row : rows) {
    if (in_group(flags, group, row)) out.push_back(row);
  }
  return out;
}

double measure_rows(const MeasureColumns& m, std::span<const std::int64_t> rows) {
  if (rows.size() < 2) return kNaN;
  switch (m.measure) {
    case NativeMeasure::kPearson: {
      std::vector<double> x(rows.size());
      std::vector<double> y(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        x[i] = m.first_values[static_cast<std::size_t>(rows[i])];
        y[i] = m.second_values[static_cast<std::size_t>(rows[i])];
      }
      return measures::pearson(x, y);
    }
    case NativeMeasure::kCramersV: {
      std::vector<std::int64_t> x;
      std::vector<std::int64_t> y;
      // Renumbering gives the kernel codes without gaps for categories that these rows lack.
      const std::int64_t x_count = recode(m.first_codes, m.first_categories, rows, x);
      const std::int64_t y_count = recode(m.second_codes, m.second_categories, rows, y);
      return measures::cramers_v(x, x_count, y, y_count);
    }
    case NativeMeasure::kRankBiserial: {
      std::vector<std::int64_t> x;
      const std::int64_t x_count = recode(m.first_codes, m.first_categories, rows, x);
      std::vector<double> y(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) y[i] = m.second_values[static_cast<std::size_t>(rows[i])];
      return measures::rank_biserial(x, x_count, y);
    }
  }
  return kNaN;
}

CutMeasures measure_cuts(const MeasureColumns& m, std::span<const std::int64_t> order,
                         std::span<const std::int64_t> tail, std::span<const std::size_t> cuts,
                         std::span<const std::uint8_t> flags, std::uint8_t group) {
  if (m.measure == NativeMeasure::kPearson) return pearson_cuts(m, order, tail, cuts, flags, group);
  if (m.measure == NativeMeasure::kCramersV) return cramers_cuts(m, order, tail, cuts, flags, group);
  CutMeasures out;
  out.left.resize(cuts.size());
  out.right.resize(cuts.size());
  std::vector<std::int64_t> side;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    side = rows_in_group(order.subspan(0, cuts[k]), flags, group);
    // `order` follows the split column, while measure_rows expects row order; the order also
    // decides which category recode numbers first.
    std::sort(side.begin(), side.end());
    out.left[k] = measure_rows(m, side);
    side = rows_in_group(order.subspan(cuts[k]), flags, group);
    // The tail belongs to the right side only and must join before the sort.
    for (std::int64_t row : rows_in_group(tail, flags, group)) side.push_back(row);
    std::sort(side.begin(), side.end());
    out.right[k] = measure_rows(m, side);
  }
  return out;
}

}  // namespace pellar::core::algorithms
