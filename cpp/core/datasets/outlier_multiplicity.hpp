#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/outlier_tail_gap.hpp"

namespace pellar::core::datasets {

/// Which of the `candidates` (values of the column of `present` values whose z-score lies
/// beyond `limit`) stay outliers once each is judged beside the values held by as few rows
/// as it is. A column of per-group aggregates (a mean per account, repeated on the account's
/// rows) holds the mean of a one-row group in one row, and that mean is the group's single
/// value: it spreads as widely as the raw values, while the means of larger groups lie closer
/// together and make the column's deviation narrow. The normal bound over such a column is
/// crossed by chance. A candidate held by m rows is therefore compared with the rows whose
/// values are held by at most m' rows, m' the least at or above m that brings at least
/// `kMultiplicityPeers` distinct values together: it stays an outlier only where its distance
/// from the column's median passes `limit` times their spread (the distance from that median
/// that 90% of their rows keep within, over the normal 1.6449), and never where those peers'
/// own extremes are expected (`extremes_expected` at the chance bound: the one-row means of
/// skewed amounts are as skewed as the amounts, whose own column has no outliers either).
/// The skew is read over the peers as `peers_skew_read` names them, and the spread as
/// `peers_spread` gives it; where every peer is a candidate the candidates keep the normal
/// rule. A column of fewer distinct values keeps its
/// candidates. A column without repeated values compares each candidate with all of its rows,
/// whose shape is the column's own and already judged (a skew short of a long tail leaves the
/// candidates to the tail rule, not excused),
/// and a value planted in a few rows, far from everything, stays an outlier in every case.
/// Read from a median and quantiles, which a few planted values do not move.
std::vector<bool> outlying_beside_peers(std::span<const double> present, std::span<const double> candidates,
                                        double limit);

/// The number of distinct values a candidate is judged beside.
inline constexpr std::size_t kMultiplicityPeers = 30;

/// At a chance threshold, the skew bound at which a column's values beyond the bound are all
/// excused (a long tail; a body skewed short of it leaves them to the peers and the tail rules),
/// and the one beyond which those rules read the column's tails on the log scale (`TailScale`).
inline constexpr SkewBound kExcusingSkew = SkewBound::kLongTail;
inline constexpr SkewBound kLogScaleSkew = SkewBound::kColumn;

/// The scale the tail rule reads a column at, by whether its body is skewed (`extremes_expected`
/// at `kLogScaleSkew`).
inline TailScale tail_scale(bool skewed_body) { return skewed_body ? TailScale::kLogAwayFromZero : TailScale::kValues; }

/// Whether every one of the `candidates` lies on a side of a column of values from `low` to `high`
/// that the tail rule can read on the log scale (`logarithmic_side`: the upper side of values all
/// beyond 0, the lower side of values all below it). A long tail (`kExcusingSkew`) is judged there
/// rather than excused: on that scale a log-normal tail is a normal one and a power law's an
/// exponential one, whose spacings the tail rule reads, while a value planted far beyond the
/// largest amount still opens a gap; a long tail across 0 has no outliers.
bool log_scale_reads(double low, double high, std::span<const double> candidates, double mean);

/// Whether `value`, of a column whose values all lie on one side of 0, lies beyond `bound` on the
/// log scale of the distances from 0, in units of the far half's spread there: from the column's
/// median to its octile on the far side (of its `octiles` at 1/8, 1/2 and 7/8: the 7/8 octile of
/// values beyond 0, the 1/8 of values below it), over the normal 1.1503. The values a long tail holds beyond the normal
/// bound by its nature lie within it there, while a value planted far beyond the largest amount does not.
bool beyond_on_log_scale(double value, std::span<const double> octiles, double bound);

/// Whether a candidate of a long-tailed column on one side of 0 (of `octiles` at 1/8, 1/2 and 7/8)
/// lies beyond the z-score `limit` on the log scale too (`beyond_on_log_scale`), where such a tail
/// is a normal one: the far candidates of `long_tail_apart_edge`.
inline bool far_in_long_tail(double value, std::span<const double> octiles, double limit) {
  return beyond_on_log_scale(value, octiles, limit);
}

/// The normal quantile at 7/8.
inline constexpr double kNormalOctile = 1.1503;

/// The positions of the `present` values whose z-score (value - `mean`) / `deviation` lies
/// beyond the outlier limit of `threshold` for a column of that many values in a run of
/// `columns` columns (`outlier_z_limit`), those of a chance threshold each kept only when it
/// stays outlying beside its peers and stands apart from its side's tail
/// (`apart_from_tails`, at `outlier_level`); none where the column's extremes are expected,
/// except that counts of events excuse only the values below their law's tail
/// (`moments_excuse_limit`, at the bound's chance per value), and the values at and beyond it
/// are the outliers.
/// Beside a point mass (`point_mass`, with at least `kFewestOtherValues` other values) the
/// column's skew is the point mass's: only the moments of the column or of the other values
/// excuse (`extremes_expected_by_moments`), peers that are all the other values are the body
/// itself, and where the column's 1/8 and 7/8 octiles are apart the tails are the other values',
/// judged by the normal bound on the log scale where their logarithms read as a normal body
/// (`beyond_log_normal_bound`), else by the gap. Beside a point mass at 0 with fewer other values,
/// those that `judged_among_few_others` names are judged among themselves
/// (`apart_among_few_others`, at `outlier_level`), after the moments' excuse.
std::vector<std::size_t> outlier_positions(std::span<const double> present, double mean, double deviation,
                                           double threshold, std::size_t columns = 1);

/// Whether the values other than a point mass held by `mass_rows` of `present` rows hold a shape
/// of their own (`kFewestOtherValues` of them at least): a column of ones with one planted 50
/// is read as it is.
bool others_hold_shape(std::int64_t present, std::int64_t mass_rows);

/// Whether the peers of a candidate, the values held by at most `most` rows, holding `peer_rows`
/// of the `present` rows, are the column itself, whose shape its own rule has judged; beside a
/// point mass of `mass_rows` rows (0 for none) that they leave out, whether they are all the other
/// values, the body the rule read.
bool peers_are_column(std::int64_t peer_rows, std::int64_t present, std::int64_t mass_rows, std::int64_t most);

/// Whether the tails are read of the values other than a point mass: where they are a body of
/// their own (`body`) and the column's 1/8 and 7/8 octiles are apart (the point mass is not the
/// column's whole body).
bool tails_of_other_values(bool body, double first_octile, double last_octile);

/// The share of the peers' rows whose distance from the median reads their spread.
inline constexpr double kPeersSpreadShare = 0.9;

/// The distance from the column's median beyond which a candidate stays an outlier, where
/// `spread` is `peers_spread` of its peers.
double peers_reach(double limit, double spread);

/// The spread of a candidate's peers: `quantile`, the distance from the column's median that
/// `kPeersSpreadShare` of the peers' rows keep within, candidates included, or that distance
/// read no farther than `farthest_other` (the farthest peer that is not a candidate) where
/// even the nearest candidate (`nearest_candidate` from the median) lies beyond the reach this
/// narrower spread gives at `limit`. Values planted on single rows of a column whose values
/// repeat can hold more than a tenth of the few values held by one row; far from everything,
/// they would otherwise widen the spread that judges them. Candidates that continue the other
/// peers' tail (the large values of a long-tailed body) keep the spread they are part of.
/// NaN where no peer but candidates: the normal rule decides.
double peers_spread(double quantile, double farthest_other, double nearest_candidate, double limit);

/// Whether the candidates lie apart from the other peers: even the nearest of them beyond the
/// reach that the narrower spread of `peers_spread` gives (planted far from everything).
bool candidates_apart(double quantile, double farthest_other, double nearest_candidate, double limit);

/// Which of a candidate's peers tell whether their extremes are expected.
enum class PeersSkew {
  kOthers,  ///< the peers other than the candidates
  kAll,     ///< every peer, candidates included
  kNone,    ///< none: the peers' extremes are not expected
};

/// The peers whose shape is read. Candidates that lie apart (`candidates_apart`) are left out,
/// since thirty planted values among 180 would bend the octiles; candidates that continue the
/// other peers' tail are part of it (left out, the large amounts of a long tail would cut it off
/// and leave a body that reads as normal). Where no other peer lies within the column's body
/// (between its 1/8 and 7/8 octiles) the peers are its tails, and their shape is not read: the
/// values held by fewest rows of a whole-number column are its two tails, a set chosen by rarity
/// whose octiles fall in one tail or the other and read as skew, while their shape is the
/// column's own, already judged; the values beside a body of one value (the amounts of a column
/// of mostly zeros) are too few for their octiles to tell a long tail from a normal one, and
/// `candidate_reach` judges them by their neighbours instead.
PeersSkew peers_skew_read(bool apart, bool others_in_body);

/// Whether the peers' shape is read at all (`extremes_expected` at the chance bound): where
/// `peers_skew_read` names some, and they are not the whole column (`whole_column`: they hold
/// every row), whose shape its own rule has judged.
bool peers_shape_read(PeersSkew skew, bool whole_column);

/// The distance from the column's median of the farthest value nearer to it than a candidate
/// `distance` away: the farthest other peer (`farthest_other`, NaN where none) or a nearer
/// candidate (`candidate_distances`, ascending). NaN where there is none.
double nearer_distance(double distance, double farthest_other, std::span<const double> candidate_distances);

/// The distance from the column's median beyond which a candidate stays an outlier, where its
/// peers' `spread` is `peers_spread`. Where the column's body is one value (its 1/8 and 7/8
/// octiles equal: mostly zeros) a candidate must also lie that far beyond the values nearer the
/// median than it (`nearer`, from `nearer_distance`): the largest of a long tail of amounts
/// continues the others, a value planted far from all of them does not.
double candidate_reach(double limit, double spread, double nearer, bool body_spreads);

/// Whether peers whose extremes are expected (`extremes_expected` at the chance bound) excuse the
/// candidate `value`, as the same values in a column of their own would: a long tail across 0 has
/// no outliers, while on one side of 0 (`one_side_of_zero`) a long tail is read on the log scale,
/// and a value beyond `limit` there, from the peers' median in units of their far half's spread
/// (`beyond_on_log_scale` of their `octiles` at 1/8, 1/2 and 7/8), is no part of their tail. The
/// one-order accounts' means of log-normal amounts keep their excuse; a value a hundred times the
/// largest amount, beside the amounts of 25,000 rows held by one row each, does not.
bool excused_by_expected_peers(double value, std::span<const double> octiles, bool one_side_of_zero, double limit);

/// Whether the values from `low` to `high` all lie on one side of 0, none of them 0.
inline bool one_side_of_zero(double low, double high) { return low > 0.0 || high < 0.0; }

/// Whether the values from `low` to `high` lie on one side of 0 once a point mass at 0 (`mass`)
/// is set aside: the peers of a candidate beside zeros are amounts, whose long tail is read on the
/// log scale as that of amounts alone is, and a value ten times the largest amount is no part of it.
inline bool one_side_of_zero_beside(double low, double high, std::optional<double> mass) {
  return one_side_of_zero(low, high) || (mass && *mass == 0.0 && (low >= 0.0 || high <= 0.0));
}

/// The pieces of the judgement measured where the column is stored (a backend that does not
/// hold the values in memory): per candidate, its value, the `peers_spread` of its peers, the
/// `nearer_distance` and the shape of the peers that `skew` names (read by `extremes_expected`
/// at the chance bound), with the column's median, whether its body spreads and its number of
/// distinct values, whether the peers are the whole column and whether the column lies on one side
/// of 0. A spread that is not a number (no peer but candidates) keeps the candidate.
struct PeersMeasure {
  std::int64_t distinct = 0;
  double median = 0.0;
  bool body_spreads = true;
  bool whole_column = false;
  bool one_side_of_zero = false;  ///< every value of the column beyond 0, or every one below it
};
bool outlying_beside_measured_peers(double value, double spread, double nearer, PeersSkew skew,
                                    const PresentShape& read, const PeersMeasure& peers, double limit);

}  // namespace pellar::core::datasets
