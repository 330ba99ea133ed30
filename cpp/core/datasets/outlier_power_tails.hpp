#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace pellar::core::datasets {

// A symmetric body whose two tails fall off as a power (a Student-t-like error across 0). Its
// largest values pass the exponential gap of `apart_from_tails` by chance: the largest of 500
// Student's t values of 3 degrees lies more than four times the spacing below it out on about a
// third of the columns. On the log scale of the distance from the median such a tail is
// exponential: the ratio of its largest distance to the next follows a Pareto law of the tail's
// index a (P(ratio > r) = r^-a), and the rank-weighted spacings of the log distances below the
// largest are exponential draws of spread 1 / a (Hill's reading of the index). A value ten times
// the largest opens ln 10 there, which a tail of index 3 passes once in a thousand.

/// The fractions of a column's values the reading is chosen by: its 1st percentile, octiles,
/// median and 99th percentile.
inline constexpr double kPowerTailCuts[] = {0.01, 0.125, 0.5, 0.875, 0.99};

/// Whether the `count` values whose linear quantiles at `kPowerTailCuts` are `cuts` read as a
/// symmetric body with two long tails: their octile skewness within what a normal sample of as
/// many values passes with probability `level`, the column's share of the run's level
/// (`skew_chance_bound`), and on each side the percentile farther from the median, in units of the
/// octile's distance, than a normal body's (2.022), and the two sides' mean beyond what a normal
/// sample of as many values reaches once in a hundred. A column that misses the reading by chance
/// is judged by the gap on its values alone, which its power tails pass by chance: of twenty clean
/// Student's t columns of 3 degrees and 500 rows in one run, one was skewed beyond 1% on about a
/// quarter of runs. Quantiles, not moments: a few planted values move neither, and a tail of index 3
/// has no fourth moment to read. Never for fewer than twice `kTailSpacings` values.
bool symmetric_power_tails(std::span<const double> cuts, std::size_t count, double level);

/// A body read from the linear quantiles at `kPowerTailCuts` of its values: its median, its normal
/// spread (the distance between its octiles over twice the normal 1.1503) and whether it reads as
/// a normal body: its octile skewness within what a normal sample of as many values passes once in
/// a hundred (`skew_chance_bound`), and the mean of its 1st and 99th percentiles' distances from
/// the median, in units of the octiles' distances, within what a normal sample of as many values
/// reaches on 19 samples in 20 (2.022 + 1.645 x 3.7 / sqrt(2n)). Never for fewer than twice
/// `kTailSpacings` values. A few planted values move none of these.
struct NormalBody {
  double median = 0.0;
  double spread = 0.0;
  bool normal = false;
};
NormalBody normal_body(std::span<const double> cuts, std::size_t count);

/// How far from a normal body's median, in units of its spread, a value lies far out of it: a
/// normal body reaches that far with probability 2x10^-17 a value.
inline constexpr double kFarFromNormalBody = 8.5;

/// Whether a candidate `value` of a column of `count` values read as its values stands apart from
/// its tail: by the gap below it at the column's share of the run's level (`by_gap`), or, where the
/// column reads as a normal body (`body`), as the lone value far out of it: `kFarFromNormalBody`
/// spreads or more from the median, every other value within the normal bound of a column alone
/// (`chance_z_bound` at 1%) in those units (`farthest_other`: the second largest distance from the
/// median of the column's values), and the gap below it passing at the level of a column tested
/// alone (`by_gap_alone`). The run-wide level shared by the columns is spent against tails that fall
/// off as an exponential one, whose gap must then pass a wider factor (8.6 mean spacings among
/// twenty columns of 500 rows, 5.0 alone), while a normal tail's spacings are wide below its top: a
/// value nine deviations out of 500 normal values was lost on about 5% of twenty such columns tested
/// together (1.3% alone). A Student's t tail of 5 to 12 degrees, whose percentiles a normal body's
/// chance does not tell apart at 500 values, holds a value 8 spreads out on about one column in a
/// hundred, mostly beside a second one beyond the bound or only just that far.
bool apart_beside_normal_body(double value, double farthest_other, std::size_t count, const NormalBody& body,
                              bool by_gap, bool by_gap_alone);

/// The log of a value's distance from `median` on its side (above it for `upper`), -infinity
/// for a value at the median or on the other side.
double log_distance(double value, double median, bool upper);

/// Of each side's largest log distances from the median (`log_distances`, upper then lower, from
/// the most extreme inwards, at least `tail_values_read` of that side's `candidates` or all of the
/// side), the log distance at and beyond which that side's candidates stand apart from a power
/// tail. The tail's spread is the mean of the rank-weighted spacings below each side's candidates
/// (up to `kTailSpacings` a side, both sides pooled: the body is symmetric and so is its index);
/// the j most extreme of a side stand apart where j times the gap below them passes the factor by
/// which an exponential draw passes the mean of that many more: for the most extreme at half the
/// level where the side holds other candidates (at the whole level where it is alone), for each
/// other at the other half shared among them. +infinity where none stands apart; -infinity where
/// the sides are too short to read a spread (fewer than `kFewestTailSpacings` below a side's
/// candidates) or the spacings have none, which leaves the candidates to the other readings.
std::array<double, 2> power_tail_edges(const std::array<std::vector<double>, 2>& log_distances,
                                       std::array<std::size_t, 2> candidates, double level);

/// Which of the `present` values at `positions` (beyond the bound on their side of `mean`) stand
/// apart from the power tails of their column (`power_tail_edges`), whose median is `median`.
std::vector<bool> apart_from_power_tails(std::span<const double> present, std::span<const std::size_t> positions,
                                         double mean, double median, double level);

}  // namespace pellar::core::datasets
