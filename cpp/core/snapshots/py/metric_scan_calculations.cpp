/*
 * Computes the values that the whole-dataset accuracy and bias scans test, as a dict of metric
 * name to value. Both scans settle on one set of predictions first: the dataset's stored ones,
 * else those of a registered handler, else the model's. A handler answers rows along with its
 * predictions, and those rows then replace the dataset's. A model that answers None can be fitted
 * on the training rows and asked once more. Where the caller passes `used`, it is filled before
 * the first metric runs, so a later chance test counts the very inputs the metrics saw.
 */
#include "core/snapshots/py/metric_scan_calculations.hpp"
#include "common/py/checked_objects.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/uuid.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/datasets/py/model_feature_matrix.hpp"
#include "core/metrics/py/bias_metrics.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/py/snapshot.hpp"
#include "core/snapshots/scan_refusals.hpp"
#include "core/metrics/py/group_metrics.hpp"

namespace pellar::core::snapshots::py {

using namespace nb::literals;

namespace {

// The predictions of a registered "predictions" handler for the validation data's type, as
// the pair (data, predictions), or None when no handler is registered.
nb::object handler_predictions(nb::handle snapshot, nb::handle validation, nb::handle target, nb::handle exclude) {
  nb::object handler = calculation_handlers::py::get_calculation_handler("predictions", builtin("type")(validation));
  if (handler.is_none()) return nb::none();
  // A fresh UUID in the label keeps a prediction column named after it from clashing with a column
  // the rows already have.
  std::string label = "predictions_" + text_of(common::py::new_uuid4());
  nb::tuple answer = nb::borrow<nb::tuple>(
      builtin("tuple")(handler(snapshot_field(snapshot, &Snapshot::model), validation, "prediction_label"_a = label,
                               "target_label"_a = target, "exclude_labels"_a = exclude)));
  // Both scans index the answer at 0 and 1, so its length is settled here.
  if (nb::len(answer) != 2) throw common::InvalidArgument("A predictions handler must answer two values.");
  return answer;
}

// Whether `rows` is a frame of the user's Spark library (whose predictions need its handler).
bool is_spark_frame(nb::handle rows) {
  nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(rows.ptr())));
  // The type's module name is enough, so pyspark need not be imported. The trailing dot matters:
  // "pyspark.sql.dataframe" matches, a package called "pyspark_tools" does not.
  return text_of(nb::getattr(type, "__module__", nb::str(""))).starts_with("pyspark.");
}

/// The four values of a dataset's `get_metric_calculation_params`: validation rows, stored
/// predictions, target name and the labels to leave out.
struct MetricParams {
  // `predictions` is None where the dataset stores none, which is what sends a scan on to the
  // handler or the model. `exclude` is used only by the handler.
  nb::object validation, predictions, target, exclude;
};

MetricParams metric_params(nb::handle dataset) {
  nb::tuple params = nb::borrow<nb::tuple>(builtin("tuple")(dataset.attr("get_metric_calculation_params")()));
  if (nb::len(params) != 4) throw common::InvalidArgument("The dataset's metric parameters must be four values.");
  // Filled by position, and the scans unpack the struct by position too, so the order of the
  // members must stay that of the dataset's answer.
  return {params[0], params[1], params[2], params[3]};
}

// The model's predictions for `data`.
nb::object predicted(nb::handle model, nb::handle data) { return model.attr("predict")(data); }

// Fits the model on the dataset's training rows.
void fit_on_training(nb::handle model, nb::handle dataset) {
  // Fits the very object it is given, so a snapshot's model stays fitted after the scan.
  model.attr("fit")(dataset.attr("features_training"), dataset.attr("target_training"));
}

// The labels and groups of the bias parameters, read once per scan.
struct BiasLabels {
  nb::object positive, negative, privileged, unprivileged;
};

BiasLabels bias_labels(nb::handle bias_params) {
  return {bias_params.attr("positive_outcome_label"), bias_params.attr("negative_outcome_label"),
          bias_params.attr("privileged"), bias_params.attr("unprivileged")};
}

}  // namespace

// Throws only when every condition for the refusal holds; each early return is a case where a scan
// needs no handler or where this check cannot tell. The rows are fetched only after the cheaper
// questions about the dataset and model.
void require_predictions_handler(nb::handle snapshot, const std::string& operation) {
  nb::object dataset = nb::getattr(snapshot, "dataset", nb::none());
  if (dataset.is_none() || nb::getattr(snapshot, "model", nb::none()).is_none()) return;
  if (common::py::truth(nb::getattr(dataset, "has_predictions", nb::bool_(false)))) return;
  if (!nb::hasattr(dataset, "get_metric_calculation_params")) return;
  nb::object rows = metric_params(dataset).validation;
  if (!is_spark_frame(rows)) return;
  if (!calculation_handlers::py::get_calculation_handler("predictions", builtin("type")(rows)).is_none()) return;
  throw common::InvalidArgument(spark_predictions_refusal(operation));
}

// --- the accuracy scan

nb::object accuracy_calculate_metrics(nb::handle snapshot, nb::handle bias_params, nb::handle functions,
                                      MetricInputs* used) {
  nb::object dataset = snapshot_dataset(snapshot);
  auto [validation, predictions, target, exclude] = metric_params(dataset);
  nb::object data = validation;
  if (predictions.is_none()) {
    nb::object answer = handler_predictions(snapshot, validation, target, exclude);
    if (!answer.is_none()) {
      data = answer[0];
      predictions = answer[1];
    } else {
      // Tested before the model is asked, since a Spark frame's predictions have to come from a
      // handler.
      if (is_spark_frame(validation)) throw common::InvalidArgument(spark_predictions_refusal("The accuracy scan"));
      // With the model's own predictions the metrics get no rows, only the predictions and the
      // target.
      data = nb::none();
      nb::object model = snapshot_field(snapshot, &Snapshot::model);
      predictions = predicted(model, validation);
      if (predictions.is_none() && !model.is_none()) {
        // A model that says it is fitted is not fitted again; it is just asked a second time.
        if (!common::py::truth(model.attr("isfitted"))) fit_on_training(model, dataset);
        predictions = predicted(model, validation);
      }
    }
  }
  // Predictions of shape (100, 1) become 100 plain values. A list or a column name has no `ndim`
  // and passes unchanged.
  if (nb::hasattr(predictions, "ndim") && nb::cast<long>(predictions.attr("ndim")) != 1) {
    predictions = predictions.attr("ravel")();
  }
  // Set after the flattening, so the chance test reads the same predictions as the metrics.
  // Accuracy has no protected values.
  if (used != nullptr) *used = {predictions, target, nb::none(), data.is_valid() ? data : nb::none()};
  nb::dict computed = common::py::new_dict();
  const BiasLabels labels = bias_labels(bias_params);
  for (nb::handle metric : functions) {
    // The group arguments are None because accuracy is measured over all rows at once.
    nb::object record =
        metric("data"_a = data, "pred"_a = predictions, "label"_a = target,
               "positive_outcome_label"_a = labels.positive, "negative_outcome_label"_a = labels.negative,
               "protected"_a = nb::none(), "privileged"_a = nb::none(), "unprivileged"_a = nb::none());
    computed[callable_name(metric)] = record.attr("value");
  }
  return computed;
}

// --- the bias scan

nb::object bias_calculate_metrics(nb::handle snapshot, nb::handle bias_params, nb::handle functions,
                                  MetricInputs* used) {
  nb::object dataset = snapshot_dataset(snapshot);
  auto [data, predictions, target, exclude] = metric_params(dataset);
  nb::object model = snapshot_field(snapshot, &Snapshot::model);
  if (predictions.is_none()) {
    nb::object answer = handler_predictions(snapshot, data, target, exclude);
    if (!answer.is_none()) {
      data = answer[0];
      predictions = answer[1];
    } else {
      if (is_spark_frame(data)) throw common::InvalidArgument(spark_predictions_refusal("The bias scan"));
      predictions = predicted(model, data);
    }
    // Also reached when a handler answered None as its predictions; the model then predicts for
    // the handler's rows. Unlike the accuracy scan, this fits without asking `isfitted`.
    if (predictions.is_none() && !model.is_none()) {
      fit_on_training(model, dataset);
      predictions = predicted(model, data);
    }
  }
  // `execute` checks this as well, but `calculate_metrics` can be called on its own.
  if (!datasets::py::is_bias_dataset(dataset)) throw common::InvalidArgument(kNoBiasDataset);
  nb::object protected_values = dataset.attr("get_protected_metric_calculation_params")();
  if (used != nullptr) *used = {predictions, target, protected_values, data};
  nb::dict computed = common::py::new_dict();
  const BiasLabels labels = bias_labels(bias_params);
  for (nb::handle metric : functions) {
    nb::object name = callable_name(metric);
    if (metrics::py::compares_neighbours(metric) &&
        nb::isinstance(data, common::py::cached_module("pandas").attr("DataFrame"))) {
      // The neighbourhood metrics compare a frame's rows by their numbers, prepared as
      // scikit-learn reads them; the user hears what was filled, coded or left out. (A Spark
      // frame goes to its own handler, which prepares its rows in Spark.)
      datasets::py::ModelFeatureMatrix prepared = datasets::py::model_feature_matrix(
          data, "Bias metric '" + text_of(name) + "' compares rows by their numbers");
      // The prepared matrix serves only the warning and the decision to skip; the metric itself is
      // still handed `data`.
      if (!prepared.summary.empty() || prepared.kept == 0) {
        nb::object log = common::py::cached_module("logging").attr("getLogger")("scan_bias_metrics");
        std::string message = prepared.summary;
        if (prepared.kept == 0) {
          message = "Bias metric '" + text_of(name) +
                    "' compares rows by their numbers; no feature has any value, so "
                    "it is not computed.";
        }
        log.attr("warning")(message);
        // A skipped metric gets no entry in the result, so the threshold test has no value to
        // judge for it.
        if (prepared.kept == 0) continue;
      }
    }
    nb::dict gaps = metrics::py::metric_diff(metric, predictions, target, protected_values, data, labels.privileged,
                                             labels.unprivileged, labels.positive, labels.negative,
                                             nb::borrow<nb::args>(nb::tuple()), nb::kwargs());
    // The sign is dropped: a gap of -0.2 is stored as 0.2, so one upper bound catches a gap in
    // favour of either group.
    computed[name] = builtin("abs")(gaps[name]);
  }
  return computed;
}

}  // namespace pellar::core::snapshots::py
