#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::spark::metrics::py {

// The Spark handlers of the accuracy and bias families' rate metrics and of the metric
// difference between two groups. `data` is a Spark frame, `pred` and `label` its column
// names; outcome labels are compared with a column as Spark literals. Each rate is one
// aggregate of one row; a rate without rows is NaN.

/// Share of rows whose prediction equals their label.
double spark_accuracy(nb::handle pred, nb::handle label, nb::handle data, nb::kwargs kwargs);

/// Among the rows labelled `positive_outcome_label`, the share predicted right.
double spark_true_pos_rate(nb::handle pred, nb::handle label, nb::handle positive_outcome_label, nb::handle data,
                           nb::kwargs kwargs);

/// Among the rows labelled `negative_outcome_label`, the share predicted right.
double spark_true_neg_rate(nb::handle pred, nb::handle label, nb::handle negative_outcome_label, nb::handle data,
                           nb::kwargs kwargs);

/// Share of rows predicted `positive_outcome_label` (a null prediction counts as not).
double spark_demographic_parity(nb::handle pred, nb::handle positive_outcome_label, nb::handle data, nb::kwargs kwargs);

/// The metric's value on the rows of `data` whose protected value is in `privileged`
/// minus its value on those in `unprivileged`: the plain difference, NaN when a side is
/// NaN; NaN for the counterfactual fairness metric, without touching the frame.
double spark_metric_diff(nb::handle metric, nb::handle pred, nb::handle label, nb::handle protected_column,
                         nb::handle data, nb::handle privileged, nb::handle unprivileged,
                         nb::handle positive_outcome_label, nb::handle negative_outcome_label, nb::args args,
                         nb::kwargs kwargs);

}  // namespace pellar::spark::metrics::py
