#include "core/snapshots/py/metric_test_road.hpp"

#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/metric_scan_plan.hpp"
#include "core/snapshots/py/scan_support.hpp"

namespace pellar::core::snapshots::py {
namespace {

// The Python objects the records carry, by the plan's metric and value indices.
struct MetricObjects {
  std::vector<nb::object> functions, intervals, below, above;
  std::vector<nb::object> features, measured;
};

nb::list issue_records(const MetricScanMember& member, const MetricObjects& objects, const ScanRecords& records) {
  nb::list issues;
  const nb::str all("all");
  issues::py::IssueBuilder builder;
  for (std::size_t i = 0; i < records.run.decisions.size(); ++i) {
    const ValueDecision& decision = records.run.decisions[i];
    if (!decision.issue) continue;
    const std::size_t metric = records.run.issues[*decision.issue].metric;
    builder.reset();
    builder.issue_name = decision.verdict == Verdict::kAbove ? objects.above[metric] : objects.below[metric];
    builder.metric = objects.functions[metric];
    builder.metric_value = objects.measured[i];
    if (member.per_feature) builder.feature_name = objects.features[records.run.issues[*decision.issue].feature];
    builder.segment = all;
    builder.threshold = objects.intervals[metric];
    issues.append(builder.build());
  }
  return issues;
}

nb::list aggregate_records(const MetricScanMember& member, const MetricObjects& objects, const ScanRecords& records) {
  nb::list aggregates;
  for (const AggregateEntry& entry : records.run.aggregates) {
    const std::size_t metric = entry.metric;
    nb::object aggregate =
        issues::py::new_issue_aggregate(entry.above ? objects.above[metric] : objects.below[metric],
                                        objects.functions[metric], nb::none(), objects.intervals[metric]);
    issues::py::IssueAggregate& counted = issues::py::issue_aggregate_of(aggregate);
    counted.total_issues_tested = entry.count.tested;
    counted.issues_found = entry.count.found;
    for (std::size_t feature : entry.features) {
      nb::handle name = member.per_feature ? nb::handle(objects.features[feature]) : nb::handle(Py_None);
      if (!name.is_none() && PySet_Add(counted.features.ptr(), name.ptr()) != 0) throw nb::python_error();
    }
    if (entry.count.found > 0 && PySet_Add(counted.segments.ptr(), nb::str("all").ptr()) != 0) {
      throw nb::python_error();
    }
    aggregates.append(aggregate);
  }
  return aggregates;
}

}  // namespace

std::string update_issues_key(const MetricScanMember& member) { return class_key(member) + ".update_issues"; }

nb::object metric_interval(const MetricScanMember& member, nb::handle threshold_lookup, nb::handle name) {
  if (!threshold_lookup.is_none() && common::py::sequence_contains(threshold_lookup, name)) {
    return threshold_lookup[name];
  }
  const Interval found = default_interval_of(member, text_of(name));
  return nb::make_tuple(found.lower, found.upper);
}

std::optional<nb::object> native_metric_test(const MetricScanMember& member, nb::handle own,
                                             const nb::dict& metrics_lookup, nb::handle calculated,
                                             nb::handle threshold_lookup, IgnoreFlags ignore) {
  if (!nb::getattr(own, "update_issues").is(common::py::held_object(update_issues_key(member)))) return std::nullopt;
  MetricTestPlan plan(member, ignore);
  MetricObjects objects;
  // Each value is read once, in the order the Python-compatible path tests them; a metric's
  // interval is read when a value first names it.
  auto take = [&](nb::handle name, nb::handle value, std::size_t feature) {
    const std::string text = text_of(name);
    std::optional<std::size_t> metric = plan.metric_index(text);
    if (!metric) {
      const bool named = !threshold_lookup.is_none() && common::py::sequence_contains(threshold_lookup, name);
      nb::object interval;
      std::optional<Interval> given;
      if (named) {
        interval = threshold_lookup[name];
        auto [lower, upper] = split_pair(interval);
        given = Interval{real_of(lower), real_of(upper)};
      }
      nb::object function = metrics_lookup[name];
      metric = plan.add_metric(text, given);
      if (!named) {
        const Interval resolved = plan.plan().measures[*metric].threshold.interval;
        interval = nb::make_tuple(resolved.lower, resolved.upper);
      }
      objects.functions.push_back(std::move(function));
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
        take(name, record.attr("value"), objects.features.size() - 1);
      }
    }
    metrics = nb::dict();
  } else {
    for (auto [name, value] : nb::borrow<nb::dict>(builtin("dict")(calculated))) take(name, value, 0);
    metrics = nb::borrow(calculated);
  }
  const ScanRecords records = plan.run();
  nb::list segments;
  segments.append(global_segment(metrics_lookup.keys()));
  return new_scan_result(segments, issue_records(member, objects, records), aggregate_records(member, objects, records),
                         metrics);
}

}  // namespace pellar::core::snapshots::py
