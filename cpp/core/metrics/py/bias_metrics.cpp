/*
 * Computes fairness metrics of two kinds: outcome rates, which a caller compares between groups,
 * and neighbourhood metrics, which compare a row with the rows most like it. The odds rates are
 * delegated to the accuracy family's module. The neighbourhood metrics turn the data into one
 * float64 matrix, give NaN when it has too few rows or no columns, and only then read the
 * predictions, which must pair with the matrix by position. Python objects are handled under the
 * interpreter lock, which is released for the heavy numeric work.
 */
#include "core/metrics/py/bias_metrics.hpp"

#include <nanobind/ndarray.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/model_feature_matrix.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/nearest_neighbours.hpp"
#include "core/metrics/py/accuracy_metrics.hpp"
#include "core/metrics/py/label_columns.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The accuracy family's metric as its module holds it now, read through its record.
nb::object accuracy_family_rate(const char* metric, const char* outcome_name, nb::handle pred, nb::handle label,
                                nb::handle outcome) {
  // Passed by name because the two rates call their outcome argument differently. `call_metric`
  // answers with a record, of which only `value` is handed on.
  nb::dict arguments;
  arguments["pred"] = pred;
  arguments["label"] = label;
  arguments[outcome_name] = outcome;
  nb::object function = family_module(kAccuracyModule).attr(metric);
  return call_metric(function, nb::tuple(), arguments).attr("value");
}

}  // namespace

NeighbourSearch fitted_neighbour_search(nb::handle matrix) {
  NeighbourSearch out;
  out.scaled =
      common::py::import_module("sklearn.preprocessing").attr("StandardScaler")().attr("fit_transform")(matrix);
  // Fitted on the scaled rows, so it knows only scaled coordinates: queries must use rows of
  // `scaled`, not of `matrix`. That is why both objects are returned.
  out.search = common::py::import_module("sklearn.neighbors")
                   .attr("NearestNeighbors")("n_neighbors"_a = kNumberOfNearestNeighbors, "algorithm"_a = "ball_tree")
                   .attr("fit")(out.scaled);
  return out;
}

namespace {

// Each row's 10 nearest rows (itself included) after standard scaling fitted on the rows,
// over the features as the one preparation gives them; nothing when there are fewer than
// 10 rows or no feature to compare.
std::optional<std::vector<std::int64_t>> neighbour_lists(nb::handle data, std::size_t& rows) {
  nb::object table = datasets::py::model_feature_matrix(data, "").matrix;
  auto view = nb::cast<nb::ndarray<const double, nb::ndim<2>, nb::c_contig>>(table);
  // Set before the early returns, so the caller has the row count whenever the matrix could be
  // read.
  rows = view.shape(0);
  const std::size_t columns = view.shape(1);
  if (rows < static_cast<std::size_t>(kNumberOfNearestNeighbors)) return std::nullopt;
  if (columns == 0) return std::nullopt;  // no feature with a value
  const std::span<const double> values(view.data(), rows * columns);
  // Declared after `table` and `view`, so it is destroyed before them and the lock is held again
  // when their references are dropped.
  nb::gil_scoped_release unlocked;
  return standardised_nearest_rows(values, rows, columns, kNumberOfNearestNeighbors);
}

// Numeric predictions as they are; label predictions (text such as "yes"/"no") as 1 where they
// equal the positive outcome label and 0 elsewhere.
std::vector<double> prediction_values(nb::handle pred, const nb::kwargs& kwargs) {
  LabelColumn labels = read_labels(pred);
  if (labels.numeric) return std::vector<double>(labels.values.begin(), labels.values.end());
  // Numeric predictions have returned by now, so the positive label is demanded only where text
  // has to be turned into numbers.
  if (!kwargs.contains("positive_outcome_label") || kwargs["positive_outcome_label"].is_none()) {
    throw common::InvalidArgument(
        "individual_fairness compares label predictions through the positive outcome label; none was given.");
  }
  // Predictions yes, no, yes with the positive label yes become 1, 0, 1, so a neighbourhood's mean
  // is its share of positive predictions.
  std::vector<std::uint8_t> positive = flags_equal(labels, kwargs["positive_outcome_label"]);
  return std::vector<double>(positive.begin(), positive.end());
}

void require_rows(std::size_t expected, std::size_t given, const char* what) {
  if (expected != given) {
    throw common::InvalidArgument(std::string(what) + " has " + std::to_string(given) + " rows, data has " +
                                  std::to_string(expected));
  }
}

}  // namespace

// Goes by the function's `__name__`, so a wrapper that keeps the name is recognised too, while an
// object without a text name answers false.
bool compares_neighbours(nb::handle metric) {
  nb::object name = nb::getattr(metric, "__name__", nb::none());
  if (!nb::isinstance<nb::str>(name)) return false;
  const std::string text = nb::cast<std::string>(name);
  return text == "individual_fairness" || text == "individual_fairness_cf";
}

nb::object demographic_parity(nb::handle pred, nb::handle positive_outcome_label, nb::kwargs) {
  LabelColumn predictions = read_labels(pred);
  // An empty column has no share to take, so it is answered here and `flagged_share` gets at least
  // one flag.
  if (predictions.size() == 0) return nb::float_(kNaN);
  return nb::float_(flagged_share(flags_equal(predictions, positive_outcome_label)));
}

nb::object equal_odds_tpr(nb::handle pred, nb::handle label, nb::handle positive_outcome_label, nb::kwargs) {
  return accuracy_family_rate("true_pos_rate", "positive_outcome_label", pred, label, positive_outcome_label);
}

nb::object equal_odds_tnr(nb::handle pred, nb::handle label, nb::handle negative_outcome_label, nb::kwargs) {
  return accuracy_family_rate("true_neg_rate", "negative_outcome_label", pred, label, negative_outcome_label);
}

nb::object individual_fairness(nb::handle data, nb::handle pred, nb::kwargs kwargs) {
  nb::object table = datasets::py::model_feature_matrix(data, "").matrix;
  auto view = nb::cast<nb::ndarray<const double, nb::ndim<2>, nb::c_contig>>(table);
  const std::size_t rows = view.shape(0);
  const std::size_t columns = view.shape(1);
  // Fewer rows than neighbours, or no feature with a value: nothing to compare.
  if (rows < static_cast<std::size_t>(kNumberOfNearestNeighbors) || columns == 0) return nb::float_(kNaN);
  const std::span<const double> values(view.data(), rows * columns);
  // Runs before the predictions are read, so unsuitable features are reported first even when
  // `pred` is wrong as well.
  check_searchable(values);
  std::vector<double> predictions = prediction_values(pred, kwargs);
  // The kernel pairs rows and predictions by position, so unequal lengths must stop here.
  require_rows(rows, predictions.size(), "pred");
  double value = 0.0;
  {
    nb::gil_scoped_release unlocked;
    value = standardised_consistency(values, rows, columns, predictions, kNumberOfNearestNeighbors);
  }
  return nb::float_(value);
}

// Looks for unprivileged rows predicted negative and asks whether a similar privileged row was
// predicted positive. Four flag vectors, one entry per row, carry those conditions to the kernel
// together with the flat neighbour lists, where row i's neighbours fill the 10 entries from 10 *
// i: row 3 owns entries 30 to 39.
nb::object individual_fairness_cf(nb::handle pred, nb::handle data, nb::handle protected_values, nb::handle privileged,
                                  nb::handle unprivileged, nb::handle positive_outcome_label,
                                  nb::handle negative_outcome_label, nb::kwargs) {
  std::size_t rows = 0;
  std::optional<std::vector<std::int64_t>> neighbours = neighbour_lists(data, rows);
  if (!neighbours) return nb::float_(kNaN);
  LabelColumn predictions = read_labels(pred);
  LabelColumn groups = read_labels(protected_values);
  // Neighbour lists hold row positions of `data`, which also index the flags, so both columns must
  // be exactly as long as the matrix.
  require_rows(rows, predictions.size(), "pred");
  require_rows(rows, groups.size(), "protected");
  // All comparisons with Python values are done here, under the lock, leaving plain bytes for the
  // unlocked part below.
  const std::vector<std::uint8_t> negative = flags_equal(predictions, negative_outcome_label);
  const std::vector<std::uint8_t> unprivileged_rows = flags_equal(groups, unprivileged);
  const std::vector<std::uint8_t> positive = flags_equal(predictions, positive_outcome_label);
  const std::vector<std::uint8_t> privileged_rows = flags_equal(groups, privileged);
  double value = 0.0;
  {
    nb::gil_scoped_release unlocked;
    value = group_counterfactual_share(negative, unprivileged_rows, positive, privileged_rows, *neighbours,
                                       kNumberOfNearestNeighbors);
  }
  return nb::float_(value);
}

}  // namespace pellar::core::metrics::py
