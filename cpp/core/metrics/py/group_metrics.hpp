#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

/// The counterfactual fairness metric, whose group difference is always NaN.
inline constexpr const char* kCounterfactualMetric = "individual_fairness_cf";

// Metrics compared between the two groups that a protected attribute defines. A row is
// in a group when its protected value is one of the group's values (NumPy's `isin`).

/// {metric name: value on the privileged rows - value on the unprivileged rows}, or the
/// result of the "metric_diff" calculation handler of the data's exact type. NaN for
/// "individual_fairness_cf", which compares the groups itself.
nb::dict metric_diff(nb::handle metric, nb::handle pred, nb::handle label, nb::handle protected_values, nb::handle data,
                     nb::handle privileged, nb::handle unprivileged, nb::handle positive_outcome_label,
                     nb::handle negative_outcome_label, nb::args args, nb::kwargs kwargs);

/// {metric name: ("privileged", value, "unprivileged", value)}, always in memory.
nb::dict metric_protected(nb::handle metric, nb::handle pred, nb::handle label, nb::handle protected_values,
                          nb::handle data, nb::handle privileged, nb::handle unprivileged,
                          nb::handle positive_outcome_label, nb::handle negative_outcome_label, nb::args args,
                          nb::kwargs kwargs);

/// The predictions, labels and data (None when there are none) of the rows of one group.
struct GroupRows {
  nb::object pred, label, data;
};

/// The rows of both groups, cut once for the several metrics measured on the same rows.
struct GroupCuts {
  GroupRows privileged, unprivileged;
};

GroupCuts cut_groups(nb::handle pred, nb::handle label, nb::handle protected_values, nb::handle data,
                     nb::handle privileged, nb::handle unprivileged);

/// `metric_diff` and `metric_protected` over rows already cut into the groups; `data` is the
/// uncut data, whose type chooses the "metric_diff" calculation handler as above.
nb::dict metric_diff_of_groups(nb::handle metric, const GroupCuts& cuts, nb::handle pred, nb::handle label,
                               nb::handle protected_values, nb::handle data, nb::handle privileged,
                               nb::handle unprivileged, nb::handle positive_outcome_label,
                               nb::handle negative_outcome_label);
nb::dict metric_protected_of_groups(nb::handle metric, const GroupCuts& cuts, nb::handle positive_outcome_label,
                                    nb::handle negative_outcome_label);

/// The counts of predictions that moved between the two outcomes from `predi` to `predf`.
nb::dict predictions_changed(nb::handle predi, nb::handle predf, nb::handle positive_outcome_label,
                             nb::handle negative_outcome_label);

/// The boolean NumPy mask of the rows whose value is among `members`.
nb::object group_mask(nb::handle values, nb::handle members);

}  // namespace pellar::core::metrics::py
