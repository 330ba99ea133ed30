#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/metrics/py/group_metrics.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/bias_steps.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/repaired_model_steps.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::handle numpy() { return common::py::cached_module("numpy"); }

nb::object as_array(nb::handle values) { return numpy().attr("asarray")(values); }

// What the step stores per segment label, and the labels it could not measure.
struct SegmentResults {
  nb::dict data, fit_metrics, bias_metrics, bias_metrics_segment, bias_metrics_protected;
  nb::list failed;
};

// The fit metrics of a segment overall and per group, and its bias metric overall, per group
// and as the groups' difference.
void score_segment(SegmentResults& out, nb::handle label, nb::dict keywords, nb::handle fit_metrics,
                   nb::handle bias_metric, const std::string& bias_name) {
  // The segment's rows are cut into the two groups once, for all its group metrics.
  const metrics::py::GroupCuts cuts =
      metrics::py::cut_groups(keywords["pred"], keywords["label"], keywords["protected"], keywords["data"],
                              keywords["privileged"], keywords["unprivileged"]);
  auto grouped = [&](nb::handle metric, bool difference) {
    if (difference) {
      return metrics::py::metric_diff_of_groups(metric, cuts, keywords["pred"], keywords["label"],
                                                keywords["protected"], keywords["data"], keywords["privileged"],
                                                keywords["unprivileged"], keywords["positive_outcome_label"],
                                                keywords["negative_outcome_label"]);
    }
    return metrics::py::metric_protected_of_groups(metric, cuts, keywords["positive_outcome_label"],
                                                   keywords["negative_outcome_label"]);
  };
  nb::dict fits;
  out.fit_metrics[label] = fits;
  for (nb::handle metric : fit_metrics) {
    nb::object overall = metric(**keywords).attr("value");
    const std::string name = callable_name(metric);
    fits[nb::str(name.c_str())] = nb::make_tuple(overall, grouped(metric, false)[name.c_str()]);
  }
  out.bias_metrics_segment[label] = bias_metric(**keywords).attr("value");
  out.bias_metrics[label] = grouped(bias_metric, true)[bias_name.c_str()];
  out.bias_metrics_protected[label] = grouped(bias_metric, false)[bias_name.c_str()];
}

// The shared model's predictions of every row of the split as a NumPy array, or None when the
// model cannot predict them at once or answers with another kind of sequence.
nb::object whole_split_predictions(nb::handle model, nb::handle features) {
  nb::object pred;
  try {
    pred = model.attr("predict")(features);
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;  // an interrupt or an exit ends the step
    return nb::none();
  }
  if (Py_TYPE(pred.ptr()) != reinterpret_cast<PyTypeObject*>(numpy().attr("ndarray").ptr()) ||
      nb::len(pred) != nb::len(features)) {
    return nb::none();
  }
  return pred;
}

}  // namespace

nb::dict metric_keywords(nb::handle pred, nb::handle label, nb::handle protected_values, nb::handle data,
                         nb::handle params) {
  nb::dict keywords;
  keywords["pred"] = pred;
  keywords["label"] = label;
  keywords["protected"] = protected_values;
  keywords["data"] = data;
  for (const char* field : {"positive_outcome_label", "negative_outcome_label", "privileged", "unprivileged"}) {
    keywords[field] = params.attr(field);
  }
  return keywords;
}

nb::object builtin_metric(const char* name) { return common::py::held_object(std::string("metrics.") + name); }

nb::list current_segment_labels(nb::handle segment_masks, std::int64_t rows, nb::handle log) {
  nb::list labels;
  for (auto [label, mask] : nb::borrow<nb::dict>(segment_masks)) {
    if (static_cast<std::int64_t>(nb::len(mask)) != rows) {
      log.attr("warning")("Segment " + nb::cast<std::string>(nb::str(label)) + " has a mask of " +
                          std::to_string(nb::len(mask)) + " rows but the dataset under analysis has " +
                          std::to_string(rows) + "; it belongs to another dataset and is skipped");
      continue;
    }
    labels.append(label);
  }
  return labels;
}

void FitSegmentStep::init(nb::handle self, nb::object model, nb::object fit_metrics, nb::object bias_metric,
                          nb::object train_model_segment) {
  Step::check_concrete(self);
  FitSegmentStep& step = being_set_up<FitSegmentStep>(self);
  step.model = model;
  if (!common::py::truth(fit_metrics)) {
    nb::list metrics;
    metrics.append(builtin_metric("accuracy"));
    fit_metrics = metrics;
  }
  step.fit_metrics = fit_metrics;
  step.bias_metric = bias_metric.is_none() ? builtin_metric("true_pos_rate") : bias_metric;
  step.train_model_segment = train_model_segment;
}

void FitSegmentStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  nb::object store = store_of(pipeline);
  const BiasDataset dataset(store_entry(store, "dataset"));
  const FitSegmentStep& step = native<FitSegmentStep>(self);
  nb::object model = step.model;
  if (!model_is_fitted(model)) {
    model.attr("fit")(dataset.features(Split::kTraining), as_array(dataset.target(Split::kTraining)));
  }
  const Split split = dataset.segmented_split();
  // The model sees the rows as a frame, with the feature names it was fitted with.
  nb::object features = dataset.features(split).attr("iloc");
  nb::object target = as_array(dataset.target(split));
  nb::object protected_values = as_array(dataset.protected_values(split));
  const bool refit = common::py::truth(step.train_model_segment);
  nb::object fit_metrics = step.fit_metrics;
  nb::object bias_metric = step.bias_metric;
  const std::string bias_name = callable_name(bias_metric);

  SegmentResults results;
  nb::list& failed = results.failed;
  nb::list splits;
  for (double share : {0.7, 0.3, 0.0}) splits.append(share);
  nb::object masks = store_entry(store, "segment_masks");
  // Without a refit every segment is predicted by the one shared fit: the split is predicted
  // once, when the first segment is, and each segment reads its rows' predictions. A model
  // whose predictions are not a NumPy array, or that cannot predict the whole split at once,
  // is asked per segment.
  std::optional<nb::object> split_pred;
  auto segment_predictions = [&](nb::handle segment_model, nb::handle x_valid, nb::handle valid_rows) {
    if (refit || nb::len(valid_rows) == 0) return nb::object(segment_model.attr("predict")(x_valid));
    if (!split_pred) split_pred = whole_split_predictions(model, dataset.features(split));
    if (split_pred->is_none()) return nb::object(segment_model.attr("predict")(x_valid));
    return nb::object((*split_pred)[valid_rows]);
  };
  for (nb::handle label : current_segment_labels(masks, static_cast<std::int64_t>(nb::len(target)), log)) {
    nb::object rows = positions_array(mask_positions(masks[label]));
    nb::tuple parts;
    try {
      parts = datasets::py::split_positions(static_cast<std::int64_t>(nb::len(rows)), splits, nb::int_(4));
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_ValueError)) throw;
      failed.append(label);
      continue;
    } catch (common::InvalidArgument&) {
      failed.append(label);
      continue;
    }
    nb::object train_rows = rows[parts[0]];
    nb::object valid_rows = rows[parts[1]];
    nb::object x_valid = features[valid_rows];
    // A refit serves this segment only: the shared model gets its own fit back afterwards,
    // so the pipelines that hold it keep evaluating the model they were given.
    nb::object segment_model = model;
    nb::object shared_fit = model.attr("model_fitted");
    struct RestoreFit {
      nb::handle model;
      nb::handle fit;
      bool active;
      ~RestoreFit() {
        if (active && PyObject_SetAttrString(model.ptr(), "model_fitted", fit.ptr()) != 0) {
          PyErr_WriteUnraisable(model.ptr());
        }
      }
    } restore{model, shared_fit, refit};
    if (refit) {
      try {
        segment_model.attr("fit")(features[train_rows], target[train_rows]);
      } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        failed.append(label);
      }
    }
    // A segment that cannot be measured is logged, with the Python error when there is one,
    // and counted among the failed ones.
    std::string failure;
    nb::object cause = nb::none();
    try {
      nb::object pred = segment_predictions(segment_model, x_valid, valid_rows);
      results.data[label] = nb::make_tuple(parts[0], parts[1], pred);
      score_segment(results, label,
                    metric_keywords(pred, target[valid_rows], protected_values[valid_rows], x_valid,
                                    store_entry(store, "bias_params")),
                    fit_metrics, bias_metric, bias_name);
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_Exception)) throw;
      failure = "Failed to calculate failed_fit_segment_labels";
      cause = common::py::exception_value(error);
    } catch (std::exception& error) {
      failure = std::string("Failed to calculate failed_fit_segment_labels: ") + error.what();
    }
    if (!failure.empty()) {
      log.attr("error")(failure, "exc_info"_a = cause);
      failed.append(label);
    }
  }
  // Every entry is written, empty ones too, so that an earlier run's entries in a parent
  // store are not read as this run's.
  set_store_entry(store, "segment_data", results.data);
  set_store_entry(store, "segment_fit_metrics", results.fit_metrics);
  set_store_entry(store, "segment_bias_metrics", results.bias_metrics);
  set_store_entry(store, "failed_fit_segment_labels", failed);
  set_store_entry(store, "segment_bias_metrics_segment", results.bias_metrics_segment);
  set_store_entry(store, "segment_bias_metrics_protected", results.bias_metrics_protected);
}

}  // namespace pellar::core::pipelines::py
