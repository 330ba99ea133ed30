/*
 * Runs the part of a debias run that follows the repair: it fits a model on a repaired dataset,
 * scores it on the validation split and compares its predictions with a baseline pipeline's. The
 * pipeline and its store carry data between the steps: repaired datasets are read from the store,
 * the fitted copy becomes the pipeline's model, and metrics go back into the store. A repair must
 * therefore have filled `repaired_datasets` first, and the fit normally precedes the two steps
 * that predict. Missing store entries that a step expects are logged and end that step early,
 * while other Python errors propagate.
 */
#include "core/pipelines/py/repaired_model_steps.hpp"

#include <string>
#include <utility>

#include "common/py/class_members.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "core/models/py/base_model.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/steps.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

// The repaired dataset a step works on: the listed one its settings name, else the newest;
// none (logged) when the store has none.
nb::object chosen_repaired(nb::handle index, nb::handle id, nb::handle pipeline, nb::handle log, const char* missing,
                           const char* empty) {
  nb::object repaired;
  try {
    repaired = store_entry(store_of(pipeline), "repaired_datasets");
  } catch (nb::python_error& error) {
    // Only an AttributeError counts as a missing store or entry; swallowing more would hide real
    // failures behind a "no dataset" log line.
    if (!is_attribute_error(error)) throw;
    log.attr("error")(missing, "exc_info"_a = common::py::exception_value(error));
    return nb::none();
  }
  if (nb::len(repaired) == 0) {
    log.attr("error")(empty);
    return nb::none();
  }
  // A truthy index wins over the id and follows Python indexing: with three datasets listed, -2
  // takes the second. An index outside the list raises instead of falling back to the newest.
  if (common::py::truth(index)) return repaired[index];
  if (common::py::truth(id)) {
    for (nb::handle dataset : repaired) {
      // A dataset without an `id` compares as None instead of raising, and the first match wins.
      // The borrow takes a reference of its own, since the loop's handle does not own the dataset.
      if (nb::getattr(dataset, "id", nb::none()).equal(id)) return nb::borrow(dataset);
    }
    // An id that matches nothing is an error for the caller; using the newest dataset instead
    // would silently fit or score the wrong rows.
    throw nb::key_error(("no repaired dataset has the id " + nb::cast<std::string>(nb::str(id))).c_str());
  }
  // Repairs append to the list, so the last entry is the newest. The length check above guarantees
  // that there is one.
  return repaired[nb::int_(-1)];
}

}  // namespace

bool model_is_fitted(nb::handle model) {
  nb::object value;
  if (nb::isinstance<models::py::BaseModel>(model) &&
      common::py::keeps_members(model.type(), nb::type<models::py::BaseModel>(), {"model_fitted"})) {
    value = models::py::BaseModel::model_fitted(model);
  } else {
    value = model.attr("model_fitted");
  }
  return !value.is_none() && common::py::truth(value);
}

// Trains the given wrapper in place. The conversion to numpy arrays drops pandas indexes and
// column names before the model sees the data.
void fit_on_training(nb::handle model, const BiasDataset& dataset) {
  nb::handle numpy = common::py::cached_module("numpy");
  model.attr("fit")(numpy.attr("asarray")(dataset.features(Split::kTraining)),
                    numpy.attr("asarray")(dataset.target(Split::kTraining)));
}

nb::object model_copy(nb::handle model) {
  // The exact type is compared, not isinstance: a subclass may carry state or a constructor that
  // the rebuild below knows nothing about, so it takes the generic copy instead.
  nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(model.ptr())));
  // The library's own wrappers fit a clone of their architecture: a new wrapper over the
  // same architecture fits without touching the given wrapper's fit.
  if (type.is(nb::type<models::py::Model>()) || type.is(nb::type<models::py::DefaultRandomForestClassifier>()) ||
      type.is(nb::type<models::py::DefaultLogisticRegression>())) {
    // Only the architecture and the label carry over, and the result is a plain `Model` even when
    // the given wrapper was one of the default classifiers.
    return nb::type<models::py::Model>()("model_architecture"_a = models::py::BaseModel::model_architecture(model),
                                         "model_label"_a = nb::cast<const models::py::BaseModel&>(model).model_label);
  }
  // By default this copy is shallow: the new wrapper has its own attributes, but they refer to the
  // same values. A `fit` that rebinds its fitted model leaves the given wrapper as it was.
  return common::py::cached_module("copy").attr("copy")(model);
}

void FitRepairedModelStep::init(nb::handle self, nb::object index, nb::object id, nb::object refit) {
  Step::check_concrete(self);
  FitRepairedModelStep& step = being_set_up<FitRepairedModelStep>(self);
  step.repaired_dataset_index = std::move(index);
  step.repaired_dataset_id = std::move(id);
  step.refit = std::move(refit);
}

void FitRepairedModelStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const FitRepairedModelStep& step = native<FitRepairedModelStep>(self);
  nb::object repaired = chosen_repaired(
      step.repaired_dataset_index, step.repaired_dataset_id, pipeline, log,
      "No repaired datasets are available in the                pipeline store for the FitRepairedModelStep",
      "There were no repaired datasets available");
  // The reason has already been logged by `chosen_repaired`.
  if (repaired.is_none()) return;
  const BiasDataset dataset(repaired);
  nb::object model = pipeline.attr("get_model")();
  if (model_is_fitted(model)) {
    // A model that is already fitted stays in place, untouched, unless `refit` is truthy.
    if (!common::py::truth(step.refit)) return;
    log.attr("info")("Refitting model");
  } else {
    log.attr("info")("Fitting model");
  }
  nb::object copy = model_copy(model);
  copy.attr("fit")(dataset.features(Split::kTraining), dataset.target(Split::kTraining));
  // Assigned only after the fit succeeded, so a `fit` that raises leaves the pipeline with its
  // previous model.
  set_pipeline_field(pipeline, &Pipeline::model, copy);
}

void CalculateRepairedMetricsStep::init(nb::handle self, nb::object index, nb::object id, nb::object pred,
                                        nb::object step_metrics) {
  Step::check_concrete(self);
  CalculateRepairedMetricsStep& step = being_set_up<CalculateRepairedMetricsStep>(self);
  step.repaired_dataset_index = std::move(index);
  step.repaired_dataset_id = std::move(id);
  step.pred = std::move(pred);
  step.step_metrics = std::move(step_metrics);
}

void CalculateRepairedMetricsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const char* missing = " There is no repaired dataset available for CalculateRepairedMetricsStep";
  const CalculateRepairedMetricsStep& step = native<CalculateRepairedMetricsStep>(self);
  nb::object repaired =
      chosen_repaired(step.repaired_dataset_index, step.repaired_dataset_id, pipeline, log, missing, missing);
  if (repaired.is_none()) return;
  const BiasDataset dataset(repaired);
  // Only predictions given to the constructor are kept: a refitted model is scored afresh.
  nb::object pred = step.pred;
  // An empty sequence of predictions is treated like None. Predictions that are given must line up
  // with the validation rows, because they are scored against that split's target below.
  if (pred.is_none() || nb::len(pred) == 0) {
    pred = model_of(pipeline).attr("predict")(dataset.features(Split::kValidation));
  }
  // The pipeline's metrics in its order, then the step's further ones.
  nb::list metrics = common::py::as_list(pipeline.attr("metrics"));
  nb::object extra = step.step_metrics;
  if (!extra.is_none()) {
    for (nb::handle metric : extra) {
      // Checked against the growing list, so repeats within the extra metrics are dropped too:
      // pipeline metrics [a, b] with extras [b, c, c] give [a, b, c].
      if (!common::py::sequence_contains(metrics, metric)) metrics.append(metric);
    }
  }
  nb::object store = store_of(pipeline);
  const MetricLists lists =
      metric_lists(metrics, pred, dataset.target(Split::kValidation), dataset.protected_values(Split::kValidation),
                   dataset.features(Split::kValidation), store_entry(store, "bias_params"));
  nb::object name = pipeline_field(pipeline, &Pipeline::name);
  // Results are filed under the pipeline's name, so another run under the same name replaces them.
  // The three entries must already exist in the store; this step does not create them.
  store_entry(store, "computed_metrics")[name] = lists.computed;
  store_entry(store, "diff_metrics")[name] = lists.diff;
  store_entry(store, "protected_metrics")[name] = lists.protected_list;
  log.attr("info")("Computed metrics for the repaired dataset");
}

void CalculatePipelineChangeStatsStep::init(nb::handle self, nb::object metrics, nb::object baseline_pipeline) {
  Step::check_concrete(self);
  // None and an empty list both select the default metric, so `run` has at least one to apply when
  // a list is given.
  if (!common::py::truth(metrics)) {
    nb::list defaults;
    defaults.append(common::py::held_object("metrics.predictions_changed"));
    metrics = defaults;
  }
  CalculatePipelineChangeStatsStep& step = being_set_up<CalculatePipelineChangeStatsStep>(self);
  step.metrics = std::move(metrics);
  step.baseline_pipeline = std::move(baseline_pipeline);
}

void CalculatePipelineChangeStatsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const CalculatePipelineChangeStatsStep& step = native<CalculatePipelineChangeStatsStep>(self);
  nb::object store = store_of(pipeline);
  nb::object repaired_list = store_entry(store, "repaired_datasets");
  if (nb::len(repaired_list) == 0) {
    log.attr("error")("There are no repaired datasets to compare to the initial dataset");
    return;
  }
  // There is no index or id setting here: the comparison takes the newest repaired dataset.
  const BiasDataset repaired(repaired_list[nb::int_(-1)]);
  // Gets the owner's model and, if it is unfitted, fits that very object on the dataset's training
  // split, without a copy. A null object, distinct from Python's None, tells the caller that no
  // model was available; hence the `is_valid` checks. The try block spans the fit as well as the
  // lookup.
  auto fitted_model = [&](nb::handle owner, const BiasDataset& dataset, const char* fitting, const char* unavailable) {
    try {
      nb::object model = owner.attr("get_model")();
      if (!model_is_fitted(model)) {
        log.attr("info")(fitting);
        fit_on_training(model, dataset);
      }
      return model;
    } catch (nb::python_error& error) {
      if (!is_attribute_error(error)) throw;
      log.attr("error")(unavailable, "exc_info"_a = common::py::exception_value(error));
      return nb::object();
    }
  };
  nb::object model = fitted_model(pipeline, repaired, "Fitting model on the repaired dataset",
                                  "The pipeline does not have an available model");
  if (!model.is_valid()) return;
  nb::object predf = model.attr("predict")(repaired.features(Split::kValidation));
  nb::object baseline = step.baseline_pipeline;
  nb::object reference_dataset;
  if (baseline.is_none()) {
    log.attr("error")("There is no dataset available for the baseline pipeline");
    return;
  }
  try {
    reference_dataset = store_entry(store_of(baseline), "dataset");
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    log.attr("error")("There is no dataset available for the baseline pipeline",
                      "exc_info"_a = common::py::exception_value(error));
    return;
  }
  const BiasDataset reference(reference_dataset);
  nb::object reference_model = fitted_model(baseline, reference, "Fitting model on the baseline pipeline dataset",
                                            "There is no model available for the baseline pipeline");
  if (!reference_model.is_valid()) return;
  // Each model predicts on its own pipeline's validation split, the baseline on its original
  // dataset and the other on the repaired one.
  nb::object predi = reference_model.attr("predict")(reference.features(Split::kValidation));
  // The metrics receive both arrays together, so the lengths have to agree: 200 predictions
  // against 180 raise an IndexError before any metric runs.
  if (nb::len(predf) != nb::len(predi)) {
    throw nb::index_error(
        "The length of the array with model predictions for the baseline pipeline validation dataset is different "
        "than the length of the array with model predictions for the pipeline validation dataset. The two arrays "
        "with predictions cannot be compared");
  }
  nb::object params = store_entry(store, "bias_params");
  for (nb::handle metric : step.metrics) {
    // The argument order matters to a metric that measures direction: baseline predictions come
    // first, then those of the repaired pipeline, then the positive and negative outcome labels.
    nb::object result =
        metric(predi, predf, params.attr("positive_outcome_label"), params.attr("negative_outcome_label"));
    set_store_entry(store, "compared_pred_metrics", result);
    log.attr("info")("Compare pipeline predictions %s", result);
  }
}

}  // namespace pellar::core::pipelines::py
