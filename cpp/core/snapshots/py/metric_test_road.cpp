/*
 * Runs a metric scan's threshold tests natively on values that are already calculated. It feeds
 * names, intervals and numbers to a MetricTestPlan while collecting the matching Python objects in
 * RunRecordObjects, then builds the scan result from both. The two are filled in step, because the
 * records the plan returns are turned into issues with the help of those objects.
 */
#include "core/snapshots/py/metric_test_road.hpp"
#include "common/py/checked_objects.hpp"

#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "core/snapshots/metric_scan_plan.hpp"
#include "core/snapshots/py/scan_records.hpp"
#include "core/snapshots/py/scan_support.hpp"

namespace pellar::core::snapshots::py {
namespace {}  // namespace

std::string update_issues_key(const MetricScanMember& member) { return class_key(member) + ".update_issues"; }

// A caller's interval is returned as the object they gave; otherwise the member's default becomes
// a new (lower, upper) tuple.
nb::object metric_interval(const MetricScanMember& member, nb::handle threshold_lookup, nb::handle name) {
  if (!threshold_lookup.is_none() && common::py::sequence_contains(threshold_lookup, name)) {
    return threshold_lookup[name];
  }
  const Interval found = default_interval_of(member, text_of(name));
  return common::py::tuple_of(found.lower, found.upper);
}

std::optional<nb::object> native_metric_test(const MetricScanMember& member, nb::handle own,
                                             const nb::dict& metrics_lookup, nb::handle calculated,
                                             nb::handle threshold_lookup, IgnoreFlags ignore) {
  // A class that replaces update_issues must have its own version run, so nothing is returned and
  // the native path is not taken.
  if (!nb::getattr(own, "update_issues").is(common::py::held_object(update_issues_key(member)))) return std::nullopt;
  MetricTestPlan plan(member, ignore);
  RunRecordObjects objects;
  objects.metric_values = true;
  // Each value is read once, in the order the Python-compatible path tests them; a metric's
  // interval is read when a value first names it.
  auto take = [&](nb::handle name, nb::handle value, std::size_t feature) {
    const std::string text = text_of(name);
    std::optional<std::size_t> metric = plan.metric_index(text);
    if (!metric) {
      // Reached only when the plan has no index for this name yet, so a metric repeated over many
      // features has its interval and function looked up once.
      const bool named = !threshold_lookup.is_none() && common::py::sequence_contains(threshold_lookup, name);
      nb::object interval;
      std::optional<Interval> given;
      if (named) {
        interval = threshold_lookup[name];
        auto [lower, upper] = split_pair(interval);
        given = Interval{real_of(lower), real_of(upper)};
      }
      // A name absent from the lookup raises here, before the plan or the object lists have taken
      // the metric.
      nb::object function = metrics_lookup[name];
      metric = plan.add_metric(text, given);
      if (!named) {
        // With no interval given, the one the plan settled on is read back, so the Python tuple
        // agrees with the bounds being tested.
        const Interval resolved = plan.plan().measures[*metric].threshold.interval;
        interval = common::py::tuple_of(resolved.lower, resolved.upper);
      }
      // These four lists grow together, once per new metric, so a position means the same metric
      // in each.
      objects.metrics.push_back(std::move(function));
      objects.intervals.push_back(std::move(interval));
      objects.below.push_back(nb::str(below_name(text).c_str()));
      objects.above.push_back(nb::str(above_name(text).c_str()));
    }
    plan.add_value(feature, *metric, real_of(value));
    objects.measured.push_back(nb::borrow(value));
  };
  nb::object metrics;
  if (member.per_feature) {
    for (auto [feature, inner] : nb::borrow<nb::dict>(builtin("dict")(calculated))) {
      objects.features.push_back(nb::borrow(feature));
      for (auto [name, record] : nb::borrow<nb::dict>(builtin("dict")(inner))) {
        // The feature was appended just above, so its index is size minus one: the third feature
        // gives 2.
        take(name, record.attr("value"), objects.features.size() - 1);
      }
    }
    metrics = nb::dict();
  } else {
    // Without features, each value goes under index 0 and objects.features stays empty.
    for (auto [name, value] : nb::borrow<nb::dict>(builtin("dict")(calculated))) take(name, value, 0);
    metrics = nb::borrow(calculated);
  }
  const ScanRecords records = plan.run();
  nb::list segments = common::py::new_list();
  segments.append(global_segment(metrics_lookup.keys()));
  return new_scan_result(segments, run_issue_records(objects, records), run_aggregate_records(objects, records),
                         metrics);
}

}  // namespace pellar::core::snapshots::py
