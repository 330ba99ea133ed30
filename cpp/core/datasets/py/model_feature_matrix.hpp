#pragma once

#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/model_features.hpp"

namespace pellar::core::datasets::py {

// The one way features reach scikit-learn's estimators that read numbers (neighbours,
// k-means): a pandas frame becomes the native table once and is prepared there (gaps
// filled, texts as indicators, dates as numbers, empty columns left out); the matrix is a new NumPy
// float64 array. A user's own model never gets this matrix: it gets the frame it was fitted on.

struct ModelFeatureMatrix {
  nb::object matrix;     // float64 (rows, kept columns)
  std::size_t kept = 0;  // matrix columns
  std::size_t requested = 0;
  std::string summary;                // the sentence for the user's warning; empty when nothing was changed
  std::vector<std::string> infinite;  // the prepared columns that hold +inf or -inf
};

/// Prepares `data`: a pandas DataFrame or Series through the native table; any other value
/// (a NumPy matrix, a list of rows) is read by NumPy as float64 unchanged. `purpose` begins
/// the summary sentence ("k-means clustering", "Bias metric 'individual_fairness' ...");
/// `texts` says what a text of more than two values gives.
ModelFeatureMatrix model_feature_matrix(nb::handle data, const std::string& purpose,
                                        TextCodes texts = TextCodes::kIndicators);

/// Logs the summary of `prepared` (when there is one) as a warning on `logger` (a logger
/// object, or None for the logger named `logger_name`).
void log_feature_summary(const ModelFeatureMatrix& prepared, nb::handle logger, const char* logger_name);

/// The same, logging the summary (when there is one) as a warning on `logger` (a logger
/// object, or None for the logger named `logger_name`), and answering the matrix.
nb::object logged_model_feature_matrix(nb::handle data, const std::string& purpose, nb::handle logger,
                                       const char* logger_name, TextCodes texts = TextCodes::kIndicators);

}  // namespace pellar::core::datasets::py
