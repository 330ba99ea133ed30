#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pellar::core::datasets {

// Whether the values beyond a column's normal z-score bound stand apart from the tail they lie
// in. The normal bound holds for a normal column; a column whose tail is longer than normal
// without a skewed body (the predictions of a model over a count feature, a t-like error) passes
// it by chance. Under any tail that falls off at least as fast as an exponential one (the
// normal, gamma, Poisson-like and logistic tails), the gaps between the largest values, each
// times its rank from the top, are draws of one exponential spread (Renyi's representation):
// the largest value of such a tail lies one such gap beyond the next, whatever the spread of
// the body. A value planted far from everything opens a gap that the spacings below it do not
// explain.

/// The spacings below the candidates that read the tail's spread, and the fewest that can: a
/// side of fewer values keeps its candidates to the normal rule.
inline constexpr std::size_t kTailSpacings = 30;
inline constexpr std::size_t kFewestTailSpacings = 10;

/// Of `outward`, one side of a column's present values ordered from the most extreme inwards
/// (the lower side negated), whose first `candidates` lie beyond the bound: how many of the
/// most extreme stand apart. The j most extreme do when j times the gap below them passes the
/// mean of i times the gap below the i-th value, i from candidates + 1 over up to
/// `kTailSpacings` values, by the factor such an exponential spread passes with probability
/// `level` / candidates (its F(2, 2k) quantile); the answer is the largest such j, 0 for none.
/// A side of fewer than `kFewestTailSpacings` spacings below its candidates keeps them.
std::size_t candidates_apart_from_tail(std::span<const double> outward, std::size_t candidates, double level);

/// How a side's tail is read: as the values are, or, for a skewed body, on the log scale of the
/// side that points away from 0 where every value lies beyond 0 (the upper side of amounts). The
/// tail of a skewed body of amounts (a log-normal of sigma 0.3) falls off more slowly than an
/// exponential one, and its largest gaps pass the exponential factor by chance; on the log scale
/// it falls off as fast as a normal tail, and a Pareto tail as an exponential one.
enum class TailScale { kValues, kLogAwayFromZero };

/// Whether a side of a column whose present values lie between `low` and `high` is read on the
/// log scale at `scale`: the side that points away from 0 where every value lies beyond 0.
bool logarithmic_side(TailScale scale, bool upper, double low, double high);

/// Whether neither side of a column whose present values lie between `low` and `high` is read on
/// the log scale at `scale`: a skewed body across 0 is read as its values on both sides.
bool read_as_values(TailScale scale, double low, double high);

/// A value's distance outwards on its side (the lower side negated), its logarithm where the side
/// is read on the log scale (`logarithmic`), which keeps the order of the side's values.
double outward_value(double value, bool upper, bool logarithmic);

/// How many of a side's most extreme values `candidates_apart_from_tail` reads: the rule asks the
/// same of the side's `tail_values_read(candidates)` most extreme values (all of them, on a side
/// of fewer) as of the whole side.
inline constexpr std::size_t tail_values_read(std::size_t candidates) { return candidates + 1 + kTailSpacings; }

/// The outward value at and beyond which a side's candidates stand apart from its tail
/// (`candidates_apart_from_tail`), +infinity where none does.
double apart_edge(std::span<const double> outward, std::size_t candidates, double level);

/// The outward value at and beyond which a long tail's candidates stand apart from it, read on the
/// log scale: of a side's `candidates` (beyond the threshold there), those that stand apart from
/// the tail below all of them, or of its `far` most extreme (beyond the z-score bound there, the
/// bound of a normal tail), those that stand apart from the tail below these, each at half the
/// level. A log-normal tail of 5x10^4 amounts holds some sixty values beyond the threshold by its
/// nature, and the gap below them, tested over that many, hid a value ten times the largest
/// amount; a tail short on the log scale (gamma of shape 1/2) holds its planted value beyond the
/// threshold but within the bound.
double long_tail_apart_edge(std::span<const double> outward, std::size_t candidates, std::size_t far, double level);

/// The outward value at and beyond which the candidates of a tail exponential on the log scale (a
/// power law's) stand apart from it where few lie beyond its own reach: of `outward`, a side's most
/// extreme values on the log scale from the most extreme inwards, the first `candidates` beyond the
/// column's bound, those beyond the reach of the largest of the tail read (the least of them plus
/// ln(n / `level`) times the spread of the spacings below the candidates, n the values above the
/// least), at least 1, tested by the gap below them (`apart_edge` at `level`). The gap below all the
/// candidates beyond the threshold, tested over that many (some forty of 5x10^4 Pareto amounts of
/// index 3), hid a value ten times the largest, which lies beyond that reach alone. +infinity where
/// none stands apart or too few values lie below the candidates.
double apart_beyond_tail_reach(std::span<const double> outward, std::size_t candidates, double level);

/// Which of the `present` values whose positions are `positions` (each beyond the bound on its
/// side of `mean`) stand apart from their side's tail (`candidates_apart_from_tail`), read at
/// `scale`, in the order of `positions`. Where `far` is given (a long tail, per position whether
/// it lies beyond the bound on the log scale), a side's edge is `long_tail_apart_edge`.
std::vector<bool> apart_from_tails(std::span<const double> present, std::span<const std::size_t> positions, double mean,
                                   double level, TailScale scale = TailScale::kValues,
                                   const std::vector<bool>& far = {});

}  // namespace pellar::core::datasets

namespace pellar::core::datasets {

/// How far a normal body's 99th percentile lies from its median in units of its upper octile's
/// distance: the normal quantiles at 0.99 and 7/8, 2.3263 / 1.1503.
inline constexpr double kNormalPercentileOverOctile = 2.3263478740408408 / 1.1503493803760079;
/// The spread of a normal sample's ratio of those two distances around its law's value, times
/// the square root of the sample's size (by simulation of normal samples of 100 to 30,000 values).
inline constexpr double kPercentileOverOctileSpread = 3.7;

/// Which of the `present` values at `positions` lie above the median of the values' logarithms
/// by more than `bound` times their normal spread (read from their 1/8 and 7/8 octiles), where
/// every value lies beyond 0 and those logarithms read as a normal body: their octile skewness
/// within what a normal sample of as many values passes once in a hundred, their 99th
/// percentile no farther from the median, in units of the upper octile's distance, than a normal
/// sample's lies with probability 0.999 (2.022 plus 3.09 times 3.7 / sqrt(n)), and the mean of
/// that distance and the 1st percentile's (in units of the lower octile's) short of two thirds of
/// the way from a normal body's 2.022 to a logistic body's 2.361 (`kLogisticPercentileOverOctile`).
/// Nothing where they do not. A logistic body of logarithms (log-logistic amounts, a power tail of
/// the values) lies within the first bound on four samples in five of 500 values, and its largest
/// value passes the normal bound there on about one in five: of 100 clean log-logistic columns of
/// shape 2 and 500 rows, 12 were flagged so. Both sides read the body's tail weight with half the
/// variance of one. On a log-normal body (amounts) the largest logarithms lie closer together than
/// the 30 below them, which the exponential gap of `apart_from_tails` reads, and a value ten
/// times the largest amount of a log-normal of sigma 0.8 opens a gap that those spacings explain
/// about one time in five, while it lies six of their deviations out. Logarithms skewed either
/// way (gamma or exponential amounts), a Pareto tail (exponential there) or a log-logistic one
/// (longer than normal) are left to the gap.
std::optional<std::vector<bool>> beyond_log_normal_bound(std::span<const double> present,
                                                         std::span<const std::size_t> positions, double bound);

/// The fractions of the logarithms' quantiles the rule reads: 1/8, 1/2, 7/8, 0.99 and 0.01 (last,
/// so that the octiles keep their places for the readers of the first three).
inline constexpr double kLogBodyCuts[] = {0.125, 0.5, 0.875, 0.99, 0.01};

/// How far a logistic body's 99th percentile lies from its median in units of its upper octile's
/// distance: ln 99 / ln 7. A logistic tail is exponential, the heaviest that a normal sample's
/// percentiles are confused with at a few hundred values.
inline constexpr double kLogisticPercentileOverOctile = 4.5951198501345898 / 1.9459101090932196;

/// The logarithms' body of `count` values whose smallest is `smallest`, from their linear quantiles
/// at `kLogBodyCuts` (`log_cuts`): its median, normal spread and whether it reads as normal
/// (never for fewer than `kTailSpacings` values, nor where one lies at or below 0).
struct LogNormalBody {
  double median = 0.0;
  double spread = 0.0;
  bool normal = false;
};
LogNormalBody log_normal_body(std::size_t count, double smallest, std::span<const double> log_cuts);

/// Whether `value` lies above that body's median by more than `bound` times its spread.
bool beyond_log_normal(double value, const LogNormalBody& body, double bound);

/// The logarithms' body of the `values` (`log_normal_body`), none where one lies at or below 0.
LogNormalBody log_normal_body_of(std::span<const double> values);

/// Whether a candidate of a long tail of values beyond 0 stands apart from it: by the gap
/// (`by_gap`), or, where the column's logarithms read as a normal body (`logs`), beyond `bound`
/// there (`long_tail_log_bound`). The largest of 5x10^4 log-normal amounts of sigma 1.5 lie wide
/// apart on the log scale too, and their spacings hid a value ten times the largest, which lies
/// 1.5 deviations beyond it there and beyond the bound.
bool apart_in_long_tail(double value, const LogNormalBody& logs, bool by_gap, double bound);

/// The bound on the log scale that `apart_in_long_tail` reads, for a column of `present` values
/// in a run of `columns` columns: the outlier limit of `threshold` at a quarter of the level, a
/// third reading beside the gap's two (`long_tail_apart_edge`, at half the level each), which adds
/// at most a quarter of the level to a clean long tail's chance of a finding.
double long_tail_log_bound(double threshold, std::int64_t present, std::size_t columns);

}  // namespace pellar::core::datasets
