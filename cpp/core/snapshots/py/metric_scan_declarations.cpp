#include "core/snapshots/py/metric_scan_declarations.hpp"

#include <utility>

#include "core/issues/py/issues.hpp"

namespace pellar::core::snapshots::py {

using namespace nb::literals;

namespace {

using Run = std::function<nb::object(nb::kwargs)>;

// The options every form shares, by name, then the further ones.
nb::kwargs shared_options(nb::handle cls, nb::handle snapshot, nb::handle thresholds, nb::handle lower,
                          nb::handle upper, nb::handle metric_filter, nb::handle limit, const nb::kwargs& further) {
  nb::kwargs options;
  options["cls"] = cls;
  options["snapshot"] = snapshot;
  options["thresholds"] = thresholds;
  options["ignore_lower_threshold"] = lower;
  options["ignore_upper_threshold"] = upper;
  options["metric_filter"] = metric_filter;
  options["issue_storage_limit"] = limit;
  for (auto [key, value] : further) options[key] = value;
  return options;
}

}  // namespace

nb::object metric_execute_declaration(const MetricExecuteForm& form, Run run) {
  const long limit = issues::py::kDefaultIssueLimit;
  if (form.per_feature) {
    return nb::cpp_function(
        [run = std::move(run)](nb::handle cls, nb::handle snapshot, nb::handle thresholds, nb::handle lower,
                               nb::handle upper, nb::handle features, nb::handle metric_filter, nb::handle positive,
                               nb::handle negative, nb::handle issue_storage_limit, nb::kwargs further) {
          nb::kwargs options =
              shared_options(cls, snapshot, thresholds, lower, upper, metric_filter, issue_storage_limit, further);
          options["features"] = features;
          options["positive_outcome_label"] = positive;
          options["negative_outcome_label"] = negative;
          return run(std::move(options));
        },
        nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a, "thresholds"_a = nb::none(),
        "ignore_lower_threshold"_a.none() = form.ignore_lower, "ignore_upper_threshold"_a.none() = form.ignore_upper,
        "features"_a.none(), "metric_filter"_a = nb::none(), "positive_outcome_label"_a.none() = 1,
        "negative_outcome_label"_a.none() = 0, "issue_storage_limit"_a.none() = limit, "_"_a);
  }
  if (form.outcome_labels) {
    return nb::cpp_function(
        [run = std::move(run)](nb::handle cls, nb::handle snapshot, nb::handle thresholds, nb::handle lower,
                               nb::handle upper, nb::handle metric_filter, nb::handle positive, nb::handle negative,
                               nb::handle issue_storage_limit, nb::kwargs further) {
          nb::kwargs options =
              shared_options(cls, snapshot, thresholds, lower, upper, metric_filter, issue_storage_limit, further);
          options["positive_outcome_label"] = positive;
          options["negative_outcome_label"] = negative;
          return run(std::move(options));
        },
        nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a, "thresholds"_a = nb::none(),
        "ignore_lower_threshold"_a.none() = form.ignore_lower, "ignore_upper_threshold"_a.none() = form.ignore_upper,
        "metric_filter"_a = nb::none(), "positive_outcome_label"_a.none() = 1, "negative_outcome_label"_a.none() = 0,
        "issue_storage_limit"_a.none() = limit, "_"_a);
  }
  return nb::cpp_function(
      [run = std::move(run)](nb::handle cls, nb::handle snapshot, nb::handle thresholds, nb::handle lower,
                             nb::handle upper, nb::handle metric_filter, nb::handle issue_storage_limit,
                             nb::kwargs further) {
        return run(
            shared_options(cls, snapshot, thresholds, lower, upper, metric_filter, issue_storage_limit, further));
      },
      nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a, "thresholds"_a = nb::none(),
      "ignore_lower_threshold"_a.none() = form.ignore_lower, "ignore_upper_threshold"_a.none() = form.ignore_upper,
      "metric_filter"_a = nb::none(), "issue_storage_limit"_a.none() = limit, "_"_a);
}

}  // namespace pellar::core::snapshots::py
