#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::pipelines::fingerprint {

// Two random halves of one table differ in every statistic by chance: the means of two halves
// of 500 rows are about 6% of a standard deviation apart, so a 1% margin fails most clean
// pairs. A check keeps its margin, and a difference beyond the margin is a failure only where
// chance does not explain it: the margin is widened by the sampling error of the difference of
// the statistic between two random samples of one table (z standard errors, z the
// family-wise normal bound over the checks compared), and an extreme (min, max) fails only
// where so many values of one side lie beyond the other side's extreme that a random split
// of the rows would put them all on one side with a probability under the family-wise level.

/// What the sampling errors are read from: one side's column.
struct SampleSummary {
  double size = 0.0;     // entries, missing ones included
  double present = 0.0;  // entries with a value
  double mean = 0.0;
  double std = 0.0;            // sample standard deviation (NaN when unknown)
  double fourth_moment = 0.0;  // mean fourth power of the deviations from the mean (NaN: unknown)
  double unique = 0.0;
};

/// The standard error of the difference of `metric` ("count", "missing", "unique", "mean",
/// "median", "std", "sum") between two random samples of one table with these summaries; NaN
/// for another metric (the extremes) or one the summaries cannot tell. Counts of entries
/// split at random differ by the square root of their total; a sum's error is taken at the
/// observed row counts (the counts' own difference is allowed for by `count_allowance`).
double sampling_error(std::string_view metric, const SampleSummary& first, const SampleSummary& second);

/// What the difference of the row counts adds to the allowed difference of a sum: the mean
/// of the first side times the difference of the present counts.
double count_allowance(std::string_view metric, const SampleSummary& first, const SampleSummary& second);

/// Whether y lies within the margin's band around x widened by z standard errors plus
/// `allowance`. The band is the fraction 1 - margin of `scale`, which is |x| unless given.
bool within_chance(double x, double y, double margin, double error, double z, double allowance = 0.0,
                   std::optional<double> scale = std::nullopt);

// An instant (a date or a time stamp) is held as its nanoseconds since 1970, a distance from
// an arbitrary origin: a margin taken of that number admits a move of months. Its margin is
// taken of the first column's own range instead, the distance its instants span, as the margin
// of its spread (a span of time) is taken of the spread itself.

/// Whether `metric` is a statistic that is itself an instant of a date column: "min", "max",
/// "mean", "median".
bool is_instant_metric(std::string_view metric);

/// The largest present value of `column` minus its smallest; NaN with no present value.
double present_range(const datasets::TableColumn& column);

/// The present values of `column` of each group, as numbers: `codes[i]` is the group of row i
/// (negative: none), and there are `groups` groups. A group's column is what the chance rule
/// reads of that group of rows.
std::vector<datasets::TableColumn> group_present_numbers(const datasets::TableColumn& column,
                                                         std::span<const std::int64_t> codes, std::int64_t groups);

/// The probability that the `beyond` largest (or smallest) of the pooled present values all
/// come from the side with `own_present` values when the pooled rows are split at random
/// between the two sides (`other_present` on the other side). 1 for none beyond.
double exceedance_pvalue(std::int64_t beyond, std::int64_t own_present, std::int64_t other_present);

/// The pooled two-proportion z of `first` of `first_present` against `second` of
/// `second_present` (0 when either side is empty or the pooled share is 0 or 1). A median moves
/// by chance where the shares of the two sides' values beyond the first median differ within
/// chance: a discrete column's median jumps a whole step on a share near one half.
double share_difference_z(std::int64_t first, std::int64_t first_present, std::int64_t second,
                          std::int64_t second_present);

/// The number of present values of `column` above `bound` (below it for `above` false).
std::int64_t count_beyond(const datasets::TableColumn& column, double bound, bool above);

/// The mean fourth power of the deviations of the present values from `mean`.
double central_fourth_moment(const datasets::TableColumn& column, double mean);

}  // namespace pellar::core::pipelines::fingerprint
