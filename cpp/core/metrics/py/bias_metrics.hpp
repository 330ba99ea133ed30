#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// The bodies of the bias family's built-ins: outcome rates compared between groups by
// the group difference, and two neighbourhood metrics over standard-scaled rows with an
// exact ball-tree search of scikit-learn.

inline constexpr const char* kBiasModule = "pellar_navlet._native.core.metrics.bias";

/// The least number of rows the neighbourhood metrics compute a value for, and the size
/// of each neighbourhood.
inline constexpr int kNumberOfNearestNeighbors = 10;

/// The neighbour search of both neighbourhood metrics over a prepared float64 matrix (rows by
/// features): standard scaling fitted on the rows and applied to them, and an exact ball-tree
/// search of 10 neighbours fitted on the scaled rows.
struct NeighbourSearch {
  nb::object scaled;
  nb::object search;
};
NeighbourSearch fitted_neighbour_search(nb::handle matrix);

/// Share of predictions equal to the positive outcome; NaN for no prediction.
nb::object demographic_parity(nb::handle pred, nb::handle positive_outcome_label, nb::kwargs kwargs);

/// The accuracy family's `true_pos_rate` of pred, label and the positive outcome.
nb::object equal_odds_tpr(nb::handle pred, nb::handle label, nb::handle positive_outcome_label, nb::kwargs kwargs);

/// The accuracy family's `true_neg_rate` of pred, label and the negative outcome.
nb::object equal_odds_tnr(nb::handle pred, nb::handle label, nb::handle negative_outcome_label, nb::kwargs kwargs);

/// Whether `metric` is one of the neighbourhood metrics, which compare rows by their numbers.
bool compares_neighbours(nb::handle metric);

/// 1 - mean |prediction - mean prediction of the row's 10 nearest rows|; NaN under 10 rows.
/// A frame's columns enter as the one feature preparation gives them; label predictions count as 1
/// where they equal `positive_outcome_label`.
nb::object individual_fairness(nb::handle data, nb::handle pred, nb::kwargs kwargs);

/// Among unprivileged rows predicted negative, the share with a privileged neighbour
/// predicted positive; NaN under 10 rows or when no row is selected.
nb::object individual_fairness_cf(nb::handle pred, nb::handle data, nb::handle protected_values, nb::handle privileged,
                                  nb::handle unprivileged, nb::handle positive_outcome_label,
                                  nb::handle negative_outcome_label, nb::kwargs kwargs);

}  // namespace pellar::core::metrics::py
