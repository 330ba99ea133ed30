/*
 * Measures how often predictions match labels, over all rows or only over those labelled with one
 * outcome. Both inputs are first read into label columns; the two outcome metrics share
 * `outcome_rate`, which counts over plain numbers when both columns are numeric and compares
 * Python objects otherwise.
 */
#include "core/metrics/py/accuracy_metrics.hpp"

#include <limits>
#include <string>

#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/py/label_columns.hpp"

namespace pellar::core::metrics::py {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

nb::object accuracy(nb::handle pred, nb::handle label, nb::kwargs) {
  LabelColumn predictions = read_labels(pred);
  LabelColumn labels = read_labels(label);
  const std::int64_t equal = count_equal(predictions, labels);
  if (predictions.size() == 0) return nb::float_(kNaN);
  return nb::float_(static_cast<double>(equal) / static_cast<double>(predictions.size()));
}

double outcome_rate(nb::handle pred, nb::handle label, nb::handle outcome) {
  LabelColumn predictions = read_labels(pred);
  LabelColumn labels = read_labels(label);
  require_same_length(predictions.size(), labels.size());
  if (predictions.numeric && labels.numeric) {
    // An outcome that is not a number can match no numeric label, so there is no row to take a
    // rate over.
    std::optional<double> number = numeric_value(outcome);
    if (!number) return kNaN;
    nb::gil_scoped_release unlocked;
    return rate(rate_counts(predictions.values, labels.values, *number));
  }
  nb::list left = column_objects(predictions);
  nb::list right = column_objects(labels);
  RateCounts counts;
  // Needs the interpreter lock, as each comparison runs on Python objects. Labels yes, yes, no
  // with predictions yes, no, no and outcome yes give 2 actual and 1 hit, a rate of 0.5.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!python_equal(right[i], outcome)) continue;
    ++counts.actual;
    counts.hits += python_equal(left[i], right[i]) ? 1 : 0;
  }
  return rate(counts);
}

nb::object true_pos_rate(nb::handle pred, nb::handle label, nb::handle positive_outcome_label, nb::kwargs) {
  return nb::float_(outcome_rate(pred, label, positive_outcome_label));
}

nb::object true_neg_rate(nb::handle pred, nb::handle label, nb::handle negative_outcome_label, nb::kwargs) {
  return nb::float_(outcome_rate(pred, label, negative_outcome_label));
}

}  // namespace pellar::core::metrics::py
