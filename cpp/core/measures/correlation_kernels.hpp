#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::measures {

// The numeric bodies of the correlation measures. Numbers are doubles (NaN missing);
// categories are factorised codes 0..count-1 in order of first appearance, with -1 for a
// missing value. All guards that give NaN live here.

/// Pearson's coefficient; NaN for fewer than 2 pairs, a constant side or a NaN value.
double pearson(std::span<const double> x, std::span<const double> y);

/// Ranks 1..n with ties given their average rank.
std::vector<double> average_ranks(std::span<const double> values);

/// The average ranks of `values` and the sum of t^3 - t over their runs of t equal values (the
/// tie correction of the rank tests).
struct TiedRanks {
  std::vector<double> ranks;
  double ties = 0.0;
};
TiedRanks tied_ranks(std::span<const double> values);

/// Spearman's coefficient: Pearson's of the average ranks; NaN where undefined.
double spearman(std::span<const double> x, std::span<const double> y);

/// Pearson's chi-square statistic of a dense `rows` x `columns` table of counts (row-major),
/// with no continuity correction, and the table's total. A cell of a row or column that sums
/// to zero expects nothing and adds nothing; `empty_margin` says there was one (or no cell).
struct ChiSquare {
  double statistic = 0.0;
  double total = 0.0;
  bool empty_margin = false;
};
ChiSquare chi_square(std::span<const double> table, std::size_t rows, std::size_t columns);

/// Cramér's V of a dense `rows` x `columns` table of counts (row-major), with no
/// continuity or bias correction; NaN when a row or a column sums to zero.
double association(std::span<const double> table, std::size_t rows, std::size_t columns);

/// Cramér's V of two coded variables; pairs with a missing side are left out; NaN for
/// fewer than 2 rows, or a table with fewer than 2 columns or rows.
double cramers_v(std::span<const std::int64_t> x, std::int64_t x_count, std::span<const std::int64_t> y,
                 std::int64_t y_count);

/// Cramér's V of a dense `x_count` x `y_count` table of pair counts (row-major): only the
/// values that occur in a counted pair form rows and columns; NaN when fewer than 2 of
/// either remain. Callers check the number of rows themselves.
double cramers_v_of_counts(std::span<const std::int64_t> counts, std::int64_t x_count, std::int64_t y_count);

/// The signed rank-biserial correlation of the category pair with the largest magnitude
/// (earliest pair on ties; NaN never replaces the best so far).
double rank_biserial(std::span<const std::int64_t> x, std::int64_t x_count, std::span<const double> y);

/// The signed rank-biserial correlation of every pair of categories (a, b), a < b, in the order
/// (0, 1), (0, 2), ..., (1, 2), ...: NaN for a pair with a NaN y in its samples or a category of
/// no row. Empty for fewer than 2 rows or a single category.
std::vector<double> rank_biserial_pairs(std::span<const std::int64_t> x, std::int64_t x_count,
                                        std::span<const double> y);

/// How far y sets one category of x apart from all the others: for each category that holds a
/// row, the smallest magnitude of its rank-biserial correlations with the other categories; the
/// largest of those. With two categories it is the magnitude of their one correlation; with
/// more, a y that only the farthest two categories differ in stays below 1. NaN for fewer than
/// 2 rows, fewer than two categories that hold a row, or a NaN y among them.
double rank_biserial_separation(std::span<const std::int64_t> x, std::int64_t x_count, std::span<const double> y);

/// The Kruskal-Wallis statistic of y grouped by x, corrected for ties, over the rows whose x
/// is present: H, the rows and the groups that hold one. H is NaN for fewer than 2 rows, a
/// single category, a NaN in y or a constant y.
struct KruskalWallis {
  double h = 0.0;
  std::int64_t rows = 0;
  std::int64_t groups = 0;
};
KruskalWallis kruskal_wallis(std::span<const std::int64_t> x, std::int64_t x_count, std::span<const double> y);

/// Epsilon-squared of the Kruskal-Wallis test of y grouped by x; NaN for fewer than 2
/// rows, a single category, a NaN in y or a constant y.
double epsilon_squared(std::span<const std::int64_t> x, std::int64_t x_count, std::span<const double> y);

}  // namespace pellar::core::measures
