/*
 * Builds the keyword signature of a metric scan's `execute` from one of three option lists, picked
 * by the form. The lists differ in `features` and the outcome labels, and each passes `run` on to
 * receive the call.
 */
#include "core/snapshots/py/metric_scan_declarations.hpp"

#include <utility>

#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/execute_declaration.hpp"

namespace pellar::core::snapshots::py {

using namespace nb::literals;

nb::object metric_execute_declaration(const MetricExecuteForm& form, ExecuteRun run) {
  const long limit = issues::py::kDefaultIssueLimit;
  const nb::object none = nb::none();
  // Tested first, so a per-feature form declares the outcome labels whatever `outcome_labels`
  // says. `features` has no default: it must be given, though None is accepted. `.none()` is what
  // lets a caller pass None for an option whose default is another value.
  if (form.per_feature) {
    return execute_declaration("_", std::move(run), "snapshot"_a, "thresholds"_a = none,
                               "ignore_lower_threshold"_a.none() = form.ignore_lower,
                               "ignore_upper_threshold"_a.none() = form.ignore_upper, "features"_a.none(),
                               "metric_filter"_a = none, "positive_outcome_label"_a.none() = 1,
                               "negative_outcome_label"_a.none() = 0, "issue_storage_limit"_a.none() = limit);
  }
  if (form.outcome_labels) {
    return execute_declaration("_", std::move(run), "snapshot"_a, "thresholds"_a = none,
                               "ignore_lower_threshold"_a.none() = form.ignore_lower,
                               "ignore_upper_threshold"_a.none() = form.ignore_upper, "metric_filter"_a = none,
                               "positive_outcome_label"_a.none() = 1, "negative_outcome_label"_a.none() = 0,
                               "issue_storage_limit"_a.none() = limit);
  }
  // The bias scan's form: it takes its outcome labels from the snapshot's bias parameters, so none
  // are declared.
  return execute_declaration("_", std::move(run), "snapshot"_a, "thresholds"_a = none,
                             "ignore_lower_threshold"_a.none() = form.ignore_lower,
                             "ignore_upper_threshold"_a.none() = form.ignore_upper, "metric_filter"_a = none,
                             "issue_storage_limit"_a.none() = limit);
}

}  // namespace pellar::core::snapshots::py
