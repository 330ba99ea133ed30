#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/snapshots/metric_scan_members.hpp"
#include "core/snapshots/scan_engine.hpp"

namespace pellar::core::snapshots {

// The threshold test of a metric scan on the one scan engine: the metrics in the order the
// computed values name them, each with its interval resolved once (the caller's, else the
// shared default table's, else the scan's own) and the sides the caller flags, then the
// values in the order they were computed, judged under the metric tests' rule.

/// Where metric `metric_name`'s interval and tested sides come from in a test of `member`'s
/// scan: the caller's pair, the shared default table, the scan's own default; the sides as
/// the caller flags them.
ThresholdSources metric_sources(const MetricScanMember& member, std::string_view metric_name,
                                std::optional<Interval> given, IgnoreFlags ignore);

/// The interval a per-feature scan tests the p-value metric `metric_name` with when the caller
/// leaves it and both sides to the defaults and `tests` values are tested with it: the default
/// table's level for the whole scan. None for a metric that is not a p-value of the table.
std::optional<Interval> family_wise_default(std::string_view metric_name, std::size_t tests);

/// The level each of `tests` values of the p-value metric `metric_name` is tested at by
/// default, before any floor of the metric's own: none where the metric takes no
/// family-wise default.
std::optional<double> family_wise_default_level(std::string_view metric_name, std::size_t tests);

/// One test run of a metric scan, filled value by value, then run once.
class MetricTestPlan {
 public:
  MetricTestPlan(const MetricScanMember& member, IgnoreFlags ignore);

  /// The index of the metric named `name`, when a value named it before.
  std::optional<std::size_t> metric_index(std::string_view name) const;
  /// Adds the metric `name` with the caller's interval (none: the defaults); its index.
  std::size_t add_metric(std::string name, std::optional<Interval> given);
  /// Adds one computed value of metric `metric` (an index) on feature `feature` (an index of
  /// the caller's; 0 where the scan tests the whole dataset).
  void add_value(std::size_t feature, std::size_t metric, double value);

  const ScanPlan& plan() const { return plan_; }
  /// The aggregates, in the order the values first name their metrics (the lower side first),
  /// and the issues raised, in the values' order.
  ScanRecords run() const;

 private:
  const MetricScanMember& member_;
  IgnoreFlags ignore_;
  ScanPlan plan_;
  std::vector<RuledValue> values_;
};

}  // namespace pellar::core::snapshots
