#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// The bodies of the accuracy family's built-ins: `pred` and `label` are read as arrays and
// paired by position; named arguments the body does not read are ignored.

inline constexpr const char* kAccuracyModule = "pellar_navlet._native.core.metrics.accuracy";

/// Share of positions where the prediction equals the label; NaN for no position.
nb::object accuracy(nb::handle pred, nb::handle label, nb::kwargs kwargs);

/// Correctly predicted positives over actual positives (labels equal to the outcome); NaN
/// when there is none.
nb::object true_pos_rate(nb::handle pred, nb::handle label, nb::handle positive_outcome_label, nb::kwargs kwargs);

/// The same with the negative outcome.
nb::object true_neg_rate(nb::handle pred, nb::handle label, nb::handle negative_outcome_label, nb::kwargs kwargs);

/// The rate of `outcome` among the rows labelled with it that were predicted right.
double outcome_rate(nb::handle pred, nb::handle label, nb::handle outcome);

}  // namespace pellar::core::metrics::py
