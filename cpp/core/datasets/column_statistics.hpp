#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// Statistics of one numeric column, computed as pandas computes them over a Series:
// missing values (NaN) skipped, sums taken pairwise as NumPy takes them, quantiles by
// NumPy's linear interpolation, the standard deviation over the population.

/// The column's values as doubles (`number_at` of each row), NaN included, in row order.
std::vector<double> column_numbers(const TableColumn& column);

/// The same at the rows `rows`, in their order.
std::vector<double> column_numbers(const TableColumn& column, std::span<const std::int64_t> rows);

/// The values without NaN.
std::vector<double> present_numbers(std::span<const double> values);

/// NumPy's pairwise sum.
double pairwise_sum(std::span<const double> values);

/// The mean of the present values (NaN when there is none).
double mean_of(std::span<const double> present);

/// The median of the present values (NaN when there is none); the mean of the two middle
/// values for an even count.
double median_of(std::span<const double> present);

/// The sample standard deviation (divisor n - 1) of the present values (NaN below two).
double sample_std_of(std::span<const double> present);

/// The population standard deviation of the present values (NaN when there is none).
double population_std_of(std::span<const double> present);
/// The same number, its sums split over the threads (for one large column at a time).
double population_std_over_threads(std::span<const double> present);

/// The |z| that `present` values drawn from one normal distribution exceed anywhere with
/// probability `level` (the Bonferroni bound, the normal quantile of 1 - level / (2 n)):
/// at the default 1%, about 4.2 for 400 values, 4.7 for 4,000 and 5.7 for 10^6. The level
/// is strict because one table's columns and its splits are tested many times over. 0 for
/// no value.
double chance_z_bound(std::int64_t present, double level = 0.01);

/// The |z| beyond which a value of a column of `present` values is an outlier, when one run
/// tests `columns` columns. A threshold of 3 or more (the outlier tests' default) asks for
/// values that a clean sample does not reach, so it is raised to the chance bound at the
/// level 1% divided by the columns tested: otherwise the tails of every clean sample (0.27%
/// of its values lie beyond 3) would be reported as outliers, and of a hundred clean columns
/// one would cross a bound of 1% each. A lower threshold asks for a share of the values and is
/// taken as given.
double outlier_z_limit(double threshold, std::int64_t present, std::size_t columns = 1);

/// The chance that the outlier limit of a chance threshold allows a clean column of a run that
/// tests `columns` columns: 1%, shared among them.
double outlier_level(std::size_t columns = 1);

/// Whether a z-score threshold asks for values that a clean sample does not reach (3 or
/// more), rather than for a share of the values.
bool chance_threshold(double threshold);

/// The octile skewness beyond which the body of a column of `present` values is skewed: the
/// value a clean normal sample of that size passes once in a hundred (its octile skewness
/// has a spread of about 1.07 / sqrt(n): 0.28 at 100 values, 0.14 at 400, 0.05 at 3,000),
/// kept between 0.1 and 0.25. A gamma of shape 2 has 0.29, of shape 4 0.19, of shape 8 0.13,
/// a chi-square of 5 degrees 0.24, a log-normal of sigma 1 0.52: on a few thousand values
/// their tails pass the normal chance bound by their nature. The floor keeps the columns
/// whose body is all but symmetric (whole numbers of a range, rounded amounts) tested on
/// large tables.
double skewed_body_bound(std::size_t present);

/// The absolute octile skewness of a body whose octiles at 1/8, 1/2 and 7/8 are `cut`, NaN where
/// its octiles do not spread.
double octile_skew(const double cut[3]);

/// The octile skewness a clean normal sample of `present` values passes with probability `level`
/// (once in a hundred unless told), at least 0.1 and without the ceiling of `skewed_body_bound`:
/// the bound for a few values of a column judged beside a candidate, where the ceiling would call a
/// tenth of clean samples of 44 values skewed and keep their planted values from being found.
double skew_chance_bound(std::size_t present, double level = 0.01);

/// The octile skewness beyond which a body's tail is taken to be longer than an exponential one
/// (a gamma of shape 2 has 0.29, a log-normal of sigma 0.5 0.28, of sigma 1 0.52). A body
/// skewed less (a gamma of shape 4 or 8, the predictions of a model over a count feature, 0.1 to
/// 0.2) still has a tail that falls off as an exponential one does: the values it holds beyond
/// the normal bound are judged against that tail (`apart_from_tails`) rather than all excused,
/// which would hide a value planted far beyond it.
inline constexpr double kLongTailSkew = 0.25;

/// The bound `extremes_expected` reads a body's skew against: `skewed_body_bound` (kColumn),
/// `skew_chance_bound` (kChance), or the larger of `skew_chance_bound` and `kLongTailSkew`
/// (kLongTail: a rule that judges the values beyond the normal bound against their side's
/// tail excuses only a long tail, or a skew that chance explains for so few values).
enum class SkewBound { kColumn, kChance, kLongTail };

/// The largest variance over mean of counts of events (`extremes_expected`).
inline constexpr double kCountDispersionBound = 2.0;

/// The mean that counts of events stay below (`extremes_expected`).
inline constexpr double kCountMeanBound = 30.0;

/// Whether the present values of a column make large z-scores expected, so that the normal
/// chance bound says nothing of them: they are truth values or 0 and 1 alone, or one value
/// (the z-score of a flag or a rare label only tells how rare its rarer value is; a column
/// of ones with one planted 50 is still tested), they are counts of events (whole
/// numbers of a mean below 30 whose variance is within a factor two of their mean: a
/// Poisson tail), or the body of their distribution is skewed (octile skewness beyond
/// `skewed_body_bound`: amounts, waiting times), whose long tail holds values beyond any normal
/// bound by its nature. Read from the octiles, which a few planted extremes do not move.
/// The skew is judged at the number of values the rows hold independently, (sum of each
/// value's rows)^2 / (sum of their squares): where values repeat on many rows (a mean per group
/// on each of the group's rows) the octiles are as loose as those of a sample of that size.
bool extremes_expected(std::span<const double> present, SkewBound bound = SkewBound::kColumn);

/// Whether the present values alone make the extremes expected by their counts and moments, as
/// `extremes_expected` reads them first: one value, truth values, counts of events.
bool extremes_expected_by_moments(std::span<const double> present);

/// Whether the present values are one value or truth values (0 and 1 alone), whose extremes
/// `extremes_expected_by_moments` excuses whatever they are.
bool one_value_or_truth_values(std::span<const double> present);

/// What `extremes_expected` reads of a column's present values, for a backend that measures
/// them where they are stored (the rule is the same whichever way they were measured).
struct PresentShape {
  std::int64_t present = 0;
  std::int64_t distinct = 0;        ///< distinct values
  bool zero_one = false;            ///< 0 and 1 alone
  bool whole_non_negative = false;  ///< non-negative whole numbers alone
  double mean = 0.0;
  double sample_variance = 0.0;
  double octiles[3] = {0.0, 0.0, 0.0};  ///< linear quantiles at 1/8, 1/2 and 7/8
  double repeats_squared = 0.0;         ///< the sum over distinct values of the square of their rows
};
bool extremes_expected(const PresentShape& shape, SkewBound bound = SkewBound::kColumn);
/// Whether the shape's counts and moments alone make the extremes expected (a flag, one value,
/// counts of events), whatever its octiles.
bool extremes_expected_by_moments(const PresentShape& shape);

/// `outlier_z_limit` for the column of these present values, in a run that tests `columns`
/// columns: at a threshold of 3 or more no value of a column whose extremes are expected (at the
/// skew bound `bound`) is an outlier (infinity).
double outlier_z_limit(double threshold, std::span<const double> present, std::size_t columns = 1,
                       SkewBound bound = SkewBound::kColumn);

/// Linear quantiles of the present values at each fraction (all NaN when there is none).
std::vector<double> quantiles_at(std::span<const double> present, std::span<const double> fractions);

/// Refuses (`InvalidArgument`) a quantile fraction outside 0 to 1, or not a number, as pandas
/// refuses it.
void check_quantile_fractions(std::span<const double> fractions);

/// The distinct values of an integral column (int64, widened unsigned or boolean) in ascending order.
std::vector<__int128> sorted_distinct_integers(const TableColumn& column);

/// The distinct values of a float column in ascending order, one NaN last when any is missing.
std::vector<double> sorted_distinct_numbers(std::span<const double> values);

/// The smallest and largest value of an integral column (none when it has no rows).
std::optional<std::pair<__int128, __int128>> integer_range(const TableColumn& column);

/// What a profile needs of a numeric column, in one pass: the missing entries (NaN), the
/// number of distinct present values as pandas counts them (0.0 and -0.0 are one value),
/// and the smallest and largest present value (NaN when there is none).
struct NumberSummary {
  std::int64_t missing = 0;
  std::int64_t distinct = 0;
  double minimum;
  double maximum;
};

NumberSummary summarise_numbers(std::span<const double> values);
NumberSummary summarise_numbers(std::span<const std::int64_t> values);

/// The same of a float64, integer (signed or widened unsigned) or boolean table column, read
/// in place, or the counts of a categorical column of plain texts (no extremes); nothing for
/// a date-time column or any other categorical column.
std::optional<NumberSummary> profile_summary(const TableColumn& column);
/// The same over the rows `rows` of the column, in that order.
std::optional<NumberSummary> profile_summary(const TableColumn& column, std::span<const std::int64_t> rows);

}  // namespace pellar::core::datasets
