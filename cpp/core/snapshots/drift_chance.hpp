#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/snapshots/drift_columns.hpp"
#include "core/snapshots/scan_engine.hpp"

namespace pellar::core::snapshots {

// A distance between the histograms of two samples (psi, Jensen-Shannon) is never zero on
// two samples of one distribution: on a few hundred rows a side it crosses its usual alarm
// level by chance alone (two random halves of 472 rows cross Jensen-Shannon's 0.1 on
// continuous columns over Scott's bins). A crossing of a distance's default bound is
// therefore reported only where the feature's change is more than chance: the chi-square
// test of homogeneity of the two sides' counts on the measure's own bins (categories for a
// categorical feature), neighbouring bins pooled as the segment tests pool them, rejects at
// 0.05 divided by the number of features tested. A bound the caller names is the caller's
// contract and is judged as given; a p-value measure carries its own family-wise level.

/// Whether a drift value judged against `threshold` is reported only where its feature's
/// change is more than chance: a distance (not a p-value) tested against its default
/// interval, with the sides left to their defaults.
bool judged_beyond_chance(const ResolvedThreshold& threshold);

/// The p-value of the chi-square test of homogeneity of two samples binned alike, each side
/// given as its bins' shares of its `rows` (a bin's count is its share times the rows,
/// rounded); 1 (no evidence) when a side has no rows or no shares. Where the bins are
/// `categories`, whose order says nothing of their values (a frame lists the base's
/// categories first, then those only the comparison holds), the categories too rare to be
/// tested alone are pooled into one bin, chosen by their counts on both sides together, so
/// that which side holds a rare value does not decide the pooling: two samples of a text of
/// many values, each value seen once or twice, are then no finding.
double binned_drift_pvalue(std::span<const double> base_shares, std::size_t base_rows,
                           std::span<const double> comparison_shares, std::size_t comparison_rows,
                           bool categories = false);

/// The same test of one column of the column run (its shares and the rows they are of).
double binned_drift_pvalue(const DriftColumnResult& column, bool categories);

/// Two samples binned alike as a histogram handler bins them for the binning measures: each
/// side's shares and the rows they are of (its present values; every row for categories).
struct BinnedSamples {
  std::vector<double> base_shares;
  std::size_t base_rows = 0;
  std::vector<double> comparison_shares;
  std::size_t comparison_rows = 0;
  bool categories = false;  ///< the bins are a categorical feature's categories
};

/// The same test of two samples binned by a histogram handler.
double binned_drift_pvalue(const BinnedSamples& samples);

}  // namespace pellar::core::snapshots
