#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/datasets/column_statistics.hpp"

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
/// The skew is read over the peers other than the candidates, and the spread as
/// `peers_spread` gives it; where every peer is a candidate the candidates keep the normal
/// rule. A column of fewer distinct values keeps its
/// candidates. A column without repeated values compares each candidate with all of its rows,
/// and a value planted in a few rows, far from everything, stays an outlier in every case.
/// Read from a median and quantiles, which a few planted values do not move.
std::vector<bool> outlying_beside_peers(std::span<const double> present, std::span<const double> candidates,
                                        double limit);

/// The number of distinct values a candidate is judged beside.
inline constexpr std::size_t kMultiplicityPeers = 30;

/// The positions of the `present` values whose z-score (value - `mean`) / `deviation` lies
/// beyond the outlier limit of `threshold` for a column of that many values in a run of
/// `columns` columns (`outlier_z_limit`), those of a chance threshold each kept only when it
/// stays outlying beside its peers; none where the column's extremes are expected.
std::vector<std::size_t> outlier_positions(std::span<const double> present, double mean, double deviation,
                                           double threshold, std::size_t columns = 1);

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

/// The pieces of the judgement measured where the column is stored (a backend that does not
/// hold the values in memory): per candidate, its value, the `peers_spread` of its peers and
/// the shape of its peers other than the candidates (`others`, read by `extremes_expected` at
/// the chance bound), with the column's median and number of distinct values. A spread that
/// is not a number (no peer but candidates) keeps the candidate.
struct PeersMeasure {
  std::int64_t distinct = 0;
  double median = 0.0;
};
bool outlying_beside_measured_peers(double value, double spread, const PresentShape& others, const PeersMeasure& peers,
                                    double limit);

}  // namespace pellar::core::datasets
