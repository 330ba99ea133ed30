#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/metrics/anderson_darling_ties.hpp"
#include "core/snapshots/metric_chance.hpp"
#include "core/snapshots/metric_scan_members.hpp"
#include "core/snapshots/py/metric_scan_calculations.hpp"

namespace pellar::core::snapshots::py {

// The whole-dataset metric scans' findings tested against chance: each built-in metric whose
// value is a ratio of confusion counts is counted again from the rows it was computed on
// (where the counts give the very value computed), and an issue of it is kept only where its
// crossing of the bound is beyond chance; a kept issue carries the rows, the groups' rates and
// the direction of the gap in `record`, and says so in `error_overview`.

/// Metric name -> its counts, for the values of `computed` the counts reproduce.
using CountedValues = std::map<std::string, MeasuredMetric>;

/// Where the rows cannot be counted (a Spark job that fails, outcomes the flags cannot read),
/// none is, and the scan `cls` (of `words`, "bias" or "accuracy") warns on its log that its
/// findings are kept without a chance test; an interruption propagates.
CountedValues counted_values(nb::handle functions, nb::handle computed, const MetricInputs& inputs,
                             nb::handle bias_params, bool gap, nb::handle cls, const std::string& words);

/// `result` (a ScanResult of `test_metrics`) without the issues whose crossing chance
/// explains, their aggregates counting them tested but not found; the intervals are the ones
/// the issues carry. Values the counts do not give (a user's metric, the neighbourhood
/// metrics) are kept as tested, with the rows they were measured on.
nb::object judged_against_chance(nb::handle result, nb::handle computed, const CountedValues& counted,
                                 long rows_measured);

/// What the Anderson-Darling test took of a feature's two samples: the value counts where
/// they hold few distinct values, and the standardized statistic.
struct TiedFeature {
  nb::object feature;
  std::optional<metrics::TiedCounts> counts;
  double statistic = 0.0;
};
using TiedFeatureCounts = std::vector<TiedFeature>;

/// `result` (a ScanResult of the distribution-change scan, tested at the scan's default
/// levels) without the Anderson-Darling issues whose change chance explains (each logged on
/// `cls`'s log): on features of few distinct values, where random splits of the two samples
/// explain it at the level; on others, where the family-wise `level` lies below the
/// table's floor of 0.001 and the statistic's significance beyond the table is not below it
/// (the tabled significance stays the value). `counted` holds what the test took.
nb::object ties_judged(nb::handle result, const TiedFeatureCounts& counted, double level, nb::handle cls);

/// `result` (a ScanResult of the categorical-data scan of `snapshot`, tested at its default
/// bounds over `tested` features) without the `missing_categories` issues that chance explains
/// (each logged on `cls`'s log): where the comparison's categories that the base lacks beyond
/// chance (as the missing and unknown category scan judges them) do not cross the bound.
nb::object categories_judged(nb::handle result, nb::handle snapshot, std::size_t tested, nb::handle cls);

}  // namespace pellar::core::snapshots::py
