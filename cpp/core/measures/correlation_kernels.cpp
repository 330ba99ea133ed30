/*
 * Measures how strongly two columns are related, through centred products, ranks, contingency
 * tables or comparisons of categories pair by pair. Numeric columns are sorted once with NaN last,
 * and ranks and per-category samples are read off that order. Categories come as codes from 0 up
 * to, but not including, a given count, and a negative code leaves its row out. The two columns
 * must be equally long, which is not checked. Where a measure is undefined, the result is NaN, not
 * an exception. No state is kept between calls.
 */
#include "core/measures/correlation_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "common/parallel.hpp"

namespace pellar::core::measures {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Below this many values, threads cost more than they save.
constexpr std::size_t kParallelRows = 1 << 15;

bool has_nan(std::span<const double> values) {
  return std::any_of(values.begin(), values.end(), [](double value) { return std::isnan(value); });
}

double mean_of(std::span<const double> values) {
  double total = 0.0;
  for (double value : values) total += value;
  return total / static_cast<double>(values.size());
}

// Centred values divided by their largest magnitude (so that squares cannot overflow),
// then by their Euclidean norm; empty when the values are constant.
std::vector<double> unit_deviations(std::span<const double> values) {
  // Equal values are constant even when their mean rounds away from them.
  if (std::all_of(values.begin(), values.end(), [&](double value) { return value == values.front(); })) return {};
  const double mean = mean_of(values);
  std::vector<double> deviations(values.size());
  double largest = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    deviations[i] = values[i] - mean;
    largest = std::max(largest, std::fabs(deviations[i]));
  }
  // Guards the division by `largest` below.
  if (largest == 0.0) return {};
  // After scaling, no magnitude is above 1, so the sum of squares is at most the number of values.
  // For 1, 2, 3 the deviations are -1, 0, 1, the norm is the root of 2, and the result is about
  // -0.707, 0, 0.707.
  double squares = 0.0;
  for (double& deviation : deviations) {
    deviation /= largest;
    squares += deviation * deviation;
  }
  const double norm = std::sqrt(squares);
  for (double& deviation : deviations) deviation /= norm;
  return deviations;
}

// Indices of `values` in ascending order, NaN last. Ties may come in any order: ranks
// and per-category samples do not depend on it. Sorting (value, index) pairs directly is
// far kinder to the cache than sorting indices through the values.
std::vector<std::size_t> ascending_order(std::span<const double> values) {
  std::vector<std::pair<double, std::size_t>> keyed;
  keyed.reserve(values.size());
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // NaN must stay out of the sort: it compares false with everything, which breaks the strict
    // ordering that std::sort requires.
    if (std::isnan(values[i])) {
      missing.push_back(i);
    } else {
      keyed.emplace_back(values[i], i);
    }
  }
  auto by_value = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (keyed.size() >= kParallelRows) {
    // Two halves sorted at once, then merged.
    const auto middle = keyed.begin() + static_cast<std::ptrdiff_t>(keyed.size() / 2);
    // The halves do not overlap, so the two tasks need no lock.
    common::parallel_invoke([&] { std::sort(keyed.begin(), middle, by_value); },
                            [&] { std::sort(middle, keyed.end(), by_value); });
    std::inplace_merge(keyed.begin(), middle, keyed.end(), by_value);
  } else {
    std::sort(keyed.begin(), keyed.end(), by_value);
  }
  std::vector<std::size_t> order;
  order.reserve(values.size());
  for (const auto& entry : keyed) order.push_back(entry.second);
  order.insert(order.end(), missing.begin(), missing.end());
  return order;
}

// The Mann-Whitney U of sorted `a` against sorted `b`, doubled so that it stays whole:
// each pair with a > b counts 2 and each tie 1.
std::int64_t doubled_u(std::span<const double> a, std::span<const double> b) {
  // Both cursors only move forward, which relies on `a` and `b` being ascending and keeps the cost
  // linear. For a = {1, 3} and b = {1, 2}, the value 1 adds 1 for its tie and the value 3 adds 4,
  // so the total is 5 and U is 2.5.
  std::size_t below = 0;
  std::size_t not_above = 0;
  std::int64_t total = 0;
  for (double value : a) {
    while (below < b.size() && b[below] < value) ++below;
    while (not_above < b.size() && b[not_above] <= value) ++not_above;
    total += static_cast<std::int64_t>(2 * below + (not_above - below));
  }
  return total;
}

}  // namespace

double pearson(std::span<const double> x, std::span<const double> y) {
  if (x.size() < 2 || y.size() < 2) return kNaN;
  if (has_nan(x) || has_nan(y)) return kNaN;
  const std::vector<double> dx = unit_deviations(x);
  const std::vector<double> dy = unit_deviations(y);
  if (dx.empty() || dy.empty()) return kNaN;
  double r = 0.0;
  // Both vectors have length one, so their dot product is the correlation itself.
  for (std::size_t i = 0; i < dx.size(); ++i) r += dx[i] * dy[i];
  // Rounding can carry the sum slightly past 1 or -1.
  return std::clamp(r, -1.0, 1.0);
}

// Ranks are written back to the positions of the input. For 10, 20, 20, 30 they are 1, 2.5, 2.5,
// 4, and the run of two adds 8 - 2 = 6 to `ties`. NaN is not equal to itself, so each one forms
// its own run at the end.
TiedRanks tied_ranks(std::span<const double> values) {
  const std::vector<std::size_t> order = ascending_order(values);
  TiedRanks out{std::vector<double>(values.size()), 0.0};
  std::size_t start = 0;
  while (start < order.size()) {
    std::size_t stop = start + 1;
    while (stop < order.size() && values[order[stop]] == values[order[start]]) ++stop;
    // Ranks start + 1 .. stop share their mean.
    const double rank = (static_cast<double>(start + 1) + static_cast<double>(stop)) / 2.0;
    for (std::size_t k = start; k < stop; ++k) out.ranks[order[k]] = rank;
    const auto run = static_cast<double>(stop - start);
    // A value that occurs once adds 1 - 1 = 0, so only real ties count.
    out.ties += run * run * run - run;
    start = stop;
  }
  return out;
}

std::vector<double> average_ranks(std::span<const double> values) { return tied_ranks(values).ranks; }

double spearman(std::span<const double> x, std::span<const double> y) {
  if (x.size() < 2 || y.size() < 2) return kNaN;
  // Must come before ranking, which gives NaN an ordinary rank that pearson could no longer
  // recognise.
  if (has_nan(x) || has_nan(y)) return kNaN;
  std::vector<double> x_ranks;
  std::vector<double> y_ranks;
  if (x.size() >= kParallelRows) {
    common::parallel_invoke([&] { x_ranks = average_ranks(x); }, [&] { y_ranks = average_ranks(y); });
  } else {
    x_ranks = average_ranks(x);
    y_ranks = average_ranks(y);
  }
  // Tied values share a rank, so a constant column has constant ranks and pearson answers NaN.
  return pearson(x_ranks, y_ranks);
}

// The table is stored row by row. For rows (10, 20) and (30, 40) the expected counts are 12, 18,
// 28 and 42, each off by 2, and the statistic is about 0.794.
ChiSquare chi_square(std::span<const double> table, std::size_t rows, std::size_t columns) {
  std::vector<double> row_totals(rows, 0.0);
  std::vector<double> column_totals(columns, 0.0);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      row_totals[i] += table[i * columns + j];
      column_totals[j] += table[i * columns + j];
    }
  }
  double n = 0.0;
  for (double total : column_totals) n += total;
  ChiSquare chi{.total = n};
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      const double expected = row_totals[i] * column_totals[j] / n;
      // The negated test also catches NaN, which an all-zero table yields as 0 / 0.
      if (!(expected > 0.0)) {
        chi.empty_margin = true;
        continue;
      }
      const double difference = table[i * columns + j] - expected;
      chi.statistic += difference * difference / expected;
    }
  }
  // The loops above never run for such a table, so the flag has to be set here.
  if (rows == 0 || columns == 0) chi.empty_margin = true;
  return chi;
}

double association(std::span<const double> table, std::size_t rows, std::size_t columns) {
  const ChiSquare chi = chi_square(table, rows, columns);
  if (chi.empty_margin) return kNaN;
  const double phi_square = chi.statistic / chi.total;
  // The divisor is the largest phi square a table of this shape can reach, which keeps the result
  // between 0 and 1 up to rounding. It is zero for a single row or column, so callers need at
  // least two of each.
  const double divisor = static_cast<double>(std::min(rows, columns)) - 1.0;
  return std::sqrt(phi_square / divisor);
}

double cramers_v(std::span<const std::int64_t> x, std::int64_t x_count, std::span<const std::int64_t> y,
                 std::int64_t y_count) {
  if (x.size() < 2) return kNaN;
  // Memory grows with the product of the two counts, whatever the number of rows.
  std::vector<std::int64_t> counts(static_cast<std::size_t>(x_count * y_count), 0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] < 0 || y[i] < 0) continue;
    // With a `y_count` of 3, the codes 1 and 2 land in cell 1 * 3 + 2 = 5.
    ++counts[static_cast<std::size_t>(x[i] * y_count + y[i])];
  }
  return cramers_v_of_counts(counts, x_count, y_count);
}

double cramers_v_of_counts(std::span<const std::int64_t> counts, std::int64_t x_count, std::int64_t y_count) {
  // Only the values that occur in a counted pair form rows and columns.
  std::vector<std::size_t> kept_rows;
  std::vector<std::size_t> kept_columns;
  for (std::int64_t i = 0; i < x_count; ++i) {
    std::int64_t total = 0;
    for (std::int64_t j = 0; j < y_count; ++j) total += counts[static_cast<std::size_t>(i * y_count + j)];
    if (total > 0) kept_rows.push_back(static_cast<std::size_t>(i));
  }
  for (std::int64_t j = 0; j < y_count; ++j) {
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < x_count; ++i) total += counts[static_cast<std::size_t>(i * y_count + j)];
    if (total > 0) kept_columns.push_back(static_cast<std::size_t>(j));
  }
  // With one row or column left, nothing varies and the divisor in association would be zero.
  if (kept_columns.size() < 2 || kept_rows.size() < 2) return kNaN;
  std::vector<double> table;
  table.reserve(kept_rows.size() * kept_columns.size());
  // An empty row or column carried over would set `empty_margin` and turn the whole result into
  // NaN.
  for (std::size_t i : kept_rows) {
    for (std::size_t j : kept_columns) {
      table.push_back(static_cast<double>(counts[i * static_cast<std::size_t>(y_count) + j]));
    }
  }
  return association(table, kept_rows.size(), kept_columns.size());
}

// Each value is 2U / (size of a * size of b) - 1, positive when the category with the lower code
// tends to hold the larger values. An empty result means that there is nothing to compare.
std::vector<double> rank_biserial_pairs(std::span<const std::int64_t> x, std::int64_t x_count,
                                        std::span<const double> y) {
  if (x.size() < 2 || x_count < 2) return {};
  const auto categories = static_cast<std::size_t>(x_count);
  // One sort of y; each category's values are then read off in ascending order.
  const std::vector<std::size_t> order = ascending_order(y);
  // Counts go one slot to the right, so the running sum turns them into start positions. Codes 0,
  // 1, 0, -1 give 0, 2, 1 and then 0, 2, 3: category 0 fills slots 0 and 1, category 1 slot 2.
  std::vector<std::size_t> offsets(categories + 1, 0);
  std::vector<char> holds_nan(categories, 0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] < 0) continue;
    ++offsets[static_cast<std::size_t>(x[i]) + 1];
    // NaN spoils only the pairs of its own category, not the others.
    if (std::isnan(y[i])) holds_nan[static_cast<std::size_t>(x[i])] = 1;
  }
  std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
  std::vector<double> grouped(offsets.back());
  // A separate copy serves as write cursors, because sample() still needs the untouched offsets.
  std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
  // Rows are visited in ascending order of y, so each category's slice comes out sorted, as
  // doubled_u requires.
  for (std::size_t row : order) {
    if (x[row] < 0) continue;
    grouped[fill[static_cast<std::size_t>(x[row])]++] = y[row];
  }
  auto sample = [&](std::size_t category) {
    return std::span<const double>(grouped).subspan(offsets[category], offsets[category + 1] - offsets[category]);
  };

  // Pair p of the flat list (a outer, b inner) starts at pair_start[a] + (b - a - 1).
  std::vector<std::size_t> pair_start(categories, 0);
  // For three categories the starts are 0, 2, 3: pairs (0, 1) and (0, 2) take places 0 and 1, and
  // (1, 2) takes place 2.
  for (std::size_t a = 1; a < categories; ++a) pair_start[a] = pair_start[a - 1] + (categories - a);
  const std::size_t pairs = categories * (categories - 1) / 2;
  std::vector<double> values(pairs);
  // An average pair reads two categories' worth of rows. With 65536 rows and 16 categories that is
  // 8192, so 4 pairs make up kParallelRows values.
  const std::size_t rows_per_pair = std::max<std::size_t>(1, 2 * x.size() / categories);
  common::parallel_blocks(
      pairs, std::max<std::size_t>(1, kParallelRows / rows_per_pair), [&](std::size_t begin, std::size_t end) {
        // Recovers the pair from its flat index, so a block can start anywhere. With three
        // categories, index 2 lies in the run starting at 2, which gives a = 1 and b = 2.
        std::size_t a = static_cast<std::size_t>(std::upper_bound(pair_start.begin(), pair_start.end(), begin) -
                                                 pair_start.begin()) -
                        1;
        std::size_t b = a + 1 + (begin - pair_start[a]);
        for (std::size_t p = begin; p < end; ++p) {
          if (holds_nan[a] || holds_nan[b]) {
            values[p] = kNaN;
          } else {
            const std::span<const double> first = sample(a);
            const std::span<const double> second = sample(b);
            const double u = static_cast<double>(doubled_u(first, second)) / 2.0;
            // A U of 2.5 for two samples of two values gives 5 / 4 - 1 = 0.25. A category without
            // rows gives 0 / 0, hence NaN.
            values[p] = 2.0 * u / (static_cast<double>(first.size()) * static_cast<double>(second.size())) - 1.0;
          }
          if (++b == categories) {
            ++a;
            b = a + 1;
          }
        }
      });
  return values;
}

double rank_biserial(std::span<const std::int64_t> x, std::int64_t x_count, std::span<const double> y) {
  const std::vector<double> values = rank_biserial_pairs(x, x_count, y);
  if (values.empty()) return kNaN;
  double best = values[0];
  for (std::size_t p = 1; p < values.size(); ++p) {
    // Magnitudes are compared but the signed value is kept, and of equal magnitudes the earlier
    // pair stays.
    if (std::fabs(values[p]) > std::fabs(best)) best = values[p];
  }
  return best;
}

// Answers how far the best separated category is from its nearest neighbour. If the magnitudes are
// 0.2 for (0, 1), 0.9 for (0, 2) and 0.7 for (1, 2), the nearest distances are 0.2, 0.2 and 0.7,
// and the result is 0.7.
double rank_biserial_separation(std::span<const std::int64_t> x, std::int64_t x_count, std::span<const double> y) {
  const std::vector<double> values = rank_biserial_pairs(x, x_count, y);
  if (values.empty()) return kNaN;
  const auto categories = static_cast<std::size_t>(x_count);
  std::vector<std::size_t> sizes(categories, 0);
  for (const std::int64_t code : x) {
    if (code >= 0) ++sizes[static_cast<std::size_t>(code)];
  }
  // Each category's distance to its nearest other category (categories of no row are none).
  std::vector<double> nearest(categories, std::numeric_limits<double>::infinity());
  std::size_t p = 0;
  for (std::size_t a = 0; a < categories; ++a) {
    // `p` advances in the loop header, so it stays aligned with the flat pair list when a pair is
    // skipped.
    for (std::size_t b = a + 1; b < categories; ++b, ++p) {
      // Has to precede the NaN test: pairs with an empty category are NaN too, and would void the
      // whole result.
      if (sizes[a] == 0 || sizes[b] == 0) continue;
      if (std::isnan(values[p])) return kNaN;
      nearest[a] = std::min(nearest[a], std::fabs(values[p]));
      nearest[b] = std::min(nearest[b], std::fabs(values[p]));
    }
  }
  double separation = kNaN;
  for (const double distance : nearest) {
    // Still infinite means that the category had no partner. If that holds for all of them, the
    // result stays NaN.
    if (std::isinf(distance)) continue;
    if (std::isnan(separation) || distance > separation) separation = distance;
  }
  return separation;
}

KruskalWallis kruskal_wallis(std::span<const std::int64_t> x, std::int64_t x_count, std::span<const double> y) {
  KruskalWallis result;
  result.h = kNaN;
  if (x.size() < 2 || x_count < 2) return result;
  std::vector<double> pooled;
  std::vector<std::int64_t> groups;
  pooled.reserve(y.size());
  groups.reserve(y.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] < 0) continue;
    pooled.push_back(y[i]);
    groups.push_back(x[i]);
  }
  // Set before the NaN check, so the caller learns the row count even when `h` is undefined.
  result.rows = static_cast<std::int64_t>(pooled.size());
  if (has_nan(pooled)) return result;
  const TiedRanks ranked = tied_ranks(pooled);
  const std::vector<double>& ranks = ranked.ranks;
  const auto n = static_cast<double>(pooled.size());
  std::vector<double> rank_sums(static_cast<std::size_t>(x_count), 0.0);
  std::vector<double> sizes(static_cast<std::size_t>(x_count), 0.0);
  for (std::size_t i = 0; i < pooled.size(); ++i) {
    rank_sums[static_cast<std::size_t>(groups[i])] += ranks[i];
    sizes[static_cast<std::size_t>(groups[i])] += 1.0;
  }
  double between = 0.0;
  for (std::size_t g = 0; g < rank_sums.size(); ++g) {
    if (sizes[g] == 0.0) continue;
    between += rank_sums[g] * rank_sums[g] / sizes[g];
    ++result.groups;
  }
  // When all values are equal, `ties` is n * n * n - n and the correction is zero, so `h` stays
  // NaN instead of dividing by it.
  const double correction = 1.0 - ranked.ties / (n * n * n - n);
  if (correction == 0.0) return result;
  // For groups {1, 2} and {3, 4} the rank sums are 3 and 7, so `between` is 29 and `h` is 0.6 * 29
  // - 15 = 2.4.
  result.h = (12.0 / (n * (n + 1.0)) * between - 3.0 * (n + 1.0)) / correction;
  return result;
}

double epsilon_squared(std::span<const std::int64_t> x, std::int64_t x_count, std::span<const double> y) {
  const KruskalWallis test = kruskal_wallis(x, x_count, y);
  const auto n = static_cast<double>(test.rows);
  // The factor equals 1 / (n - 1): an `h` of 2.4 over 4 rows gives 2.4 * 5 / 15 = 0.8. An
  // undefined `h` passes through as NaN.
  return test.h * (n + 1.0) / (n * n - 1.0);
}

}  // namespace pellar::core::measures
