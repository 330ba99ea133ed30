#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// What the whole-dataset metric scans compute before they test: the predictions (the
// dataset's own, a registered "predictions" handler's, or the snapshot model's) and the
// accuracy metrics over the validation rows, or the bias metrics' group gaps.

inline constexpr const char* kNoBiasDataset =
    "Unable to scan for bias issues on this snapshot as it does not contain a bias dataset.";

/// Refuses, with a sentence naming the import that registers the handler, a scan by
/// `operation` that would ask the snapshot's model for predictions of a Spark dataset's rows
/// (the dataset holds none) where no "predictions" handler is registered for its rows.
void require_predictions_handler(nb::handle snapshot, const std::string& operation);

/// What the metrics were computed from: the predictions, the labels and (for the bias
/// metrics) the protected values of the validation rows, for the test of the values against
/// chance.
struct MetricInputs {
  nb::object predictions, labels, protected_values;
  /// The validation rows the columns are read from where the three are column names (a Spark
  /// frame).
  nb::object data;
};

/// {metric name: value} of `functions` over the snapshot dataset's validation rows; `used`,
/// when given, receives the inputs.
nb::object accuracy_calculate_metrics(nb::handle snapshot, nb::handle bias_params, nb::handle functions,
                                      MetricInputs* used = nullptr);

/// {metric name: |privileged - unprivileged gap|} of `functions`; the neighbourhood metrics
/// leave the text features out with one warning each.
nb::object bias_calculate_metrics(nb::handle snapshot, nb::handle bias_params, nb::handle functions,
                                  MetricInputs* used = nullptr);

}  // namespace pellar::core::snapshots::py
