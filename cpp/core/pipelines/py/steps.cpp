/*
 * Runs the baseline work of a data pipeline: fitting the model, scoring it, binning continuous
 * features and deriving false-negative KPIs. Each `init` checks the class and then fills native
 * members, which `run` reads back through `self`. Results travel through the pipeline's store:
 * metrics are filed under the pipeline's name, binning reads `dataset` and adds `binned_dataset`
 * and `feature_thresholds`, and the KPI step reads `dataset`, `tags` and `bias_params` and fills
 * `kpis`. The helpers turn Python values into lists, masks or column views for native kernels that
 * know nothing of Python objects.
 */
#include "core/pipelines/py/steps.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <nanobind/ndarray.h>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/metrics/py/group_metrics.hpp"
#include "core/pipelines/binning.hpp"
#include "core/pipelines/false_negative_kpis.hpp"
#include "core/pipelines/metric_lists.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/bias_steps.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/repaired_model_steps.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::module_ numpy() { return common::py::cached_module("numpy"); }

// `list(values)`: a new list of any iterable's items.
nb::list to_list(nb::handle values) {
  // The call returns a new reference, hence the steal; null means that iterating raised, and that
  // Python error is passed on.
  nb::object list = nb::steal(PySequence_List(values.ptr()));
  if (!list.is_valid()) throw nb::python_error();
  return nb::borrow<nb::list>(list);
}
nb::module_ pandas() { return common::py::cached_module("pandas"); }

// A group given as one value counts as the set of that one value.
nb::object group_values(nb::handle group) {
  // A string is none of these types, so "ab" becomes ["ab"] and is not split into letters. A numpy
  // array or a Series is also wrapped as one value.
  if (nb::isinstance<nb::list>(group) || nb::isinstance<nb::tuple>(group) || PyAnySet_Check(group.ptr())) {
    return to_list(group);
  }
  nb::list one;
  one.append(group);
  return one;
}

}  // namespace

config::py::BiasParams bias_params_of(nb::handle params) {
  using config::py::BiasParams;
  // The native record is returned as a copy. For another object, a missing attribute raises
  // AttributeError.
  if (nb::isinstance<BiasParams>(params)) return nb::cast<const BiasParams&>(params);
  // Any other object with the record's attributes stands in for it.
  return BiasParams{nb::getattr(params, "protected"), nb::getattr(params, "privileged"),
                    nb::getattr(params, "unprivileged"), nb::getattr(params, "positive_outcome_label"),
                    nb::getattr(params, "negative_outcome_label")};
}

// Each call builds a new list, so changing one step's metrics does not alter another's default.
nb::list default_metrics() {
  nb::list metrics;
  metrics.append(common::py::held_object("metrics.true_pos_rate"));
  return metrics;
}

// ---------------------------------------------------------------- FitModelStep

void FitModelStep::init(nb::handle self, nb::object x, nb::object y, nb::object refit) {
  // Checked before the members are filled, so a class without `execute` is refused before it takes
  // any configuration.
  Step::check_concrete(self);
  FitModelStep& step = being_set_up<FitModelStep>(self);
  step.x = x;
  step.y = y;
  step.refit = refit;
}

void FitModelStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  nb::object model = pipeline.attr("get_model")();
  const bool has_fitted = model_is_fitted(model);
  const FitModelStep& step = native<FitModelStep>(self);
  // `refit` counts only for a fitted model: an unfitted one is trained whatever its value, and a
  // fitted one is trained again only when it is truthy.
  if (has_fitted && !common::py::truth(step.refit)) return;
  log.attr("info")(has_fitted ? "Refitting model" : "Fitting model");
  model.attr("fit")(step.x, step.y);
}

// ---------------------------------------------------------------- CalculateMetricsStep

void CalculateMetricsStep::init(nb::handle self, nb::object x, nb::object pred, nb::object label, nb::object protected_,
                                nb::object bias_params, nb::object metrics) {
  Step::check_concrete(self);
  CalculateMetricsStep& step = being_set_up<CalculateMetricsStep>(self);
  step.x = x;
  step.pred = pred;
  step.label = label;
  step.protected_ = protected_;
  step.bias_params = bias_params;
  // Only None selects the default. An empty list is kept, and a run then stores three empty lists.
  step.metrics = metrics.is_none() ? nb::object(default_metrics()) : metrics;
}

// The keywords are built once and shared by the metrics. The three role tests are independent, so
// one metric can enter several lists; the lists may differ in length, and equal positions need not
// mean the same metric.
MetricLists metric_lists(nb::handle metrics, nb::handle pred, nb::handle label, nb::handle protected_values,
                         nb::handle data, nb::handle params) {
  nb::dict keywords = metric_keywords(pred, label, protected_values, data, params);
  MetricLists lists;
  for (nb::handle metric : metrics) {
    const std::string name = nb::cast<std::string>(nb::str(metric.attr("__name__")));
    const MetricListRoles roles = metric_list_roles(name);
    if (roles.computed) {
      nb::dict entry;
      // The metric is called with the whole keyword set, and only its result's `value` is kept, as
      // a one-entry dict from name to value.
      entry[name.c_str()] = metric(**keywords).attr("value");
      lists.computed.append(entry);
    }
    if (roles.per_group) {
      // The arguments are read back from `keywords`, so the group figures rest on the same inputs
      // as the metric's own value.
      lists.protected_list.append(core::metrics::py::metric_protected(
          metric, keywords["pred"], keywords["label"], keywords["protected"], keywords["data"], keywords["privileged"],
          keywords["unprivileged"], keywords["positive_outcome_label"], keywords["negative_outcome_label"], nb::args(),
          nb::kwargs()));
    }
    if (roles.difference) {
      lists.diff.append(core::metrics::py::metric_diff(metric, keywords["pred"], keywords["label"],
                                                       keywords["protected"], keywords["data"], keywords["privileged"],
                                                       keywords["unprivileged"], keywords["positive_outcome_label"],
                                                       keywords["negative_outcome_label"], nb::args(), nb::kwargs()));
    }
  }
  return lists;
}

void CalculateMetricsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  CalculateMetricsStep& step = native<CalculateMetricsStep>(self);
  nb::object pred = step.pred;
  // Identity tells the step's own predictions from the caller's. The first run with None stores
  // one object in both members; the next run finds them identical and predicts again. If `pred` is
  // set to another object in between, the identity is broken and that object is scored as given.
  if (pred.is_none() || pred.is(step.own_pred_)) {
    pred = model_of(pipeline).attr("predict")(step.x);
    step.pred = pred;
    step.own_pred_ = pred;
  }
  const MetricLists lists = metric_lists(step.metrics, pred, step.label, step.protected_, step.x, step.bias_params);
  // The three lists are complete before the first is stored, so a metric that raises leaves the
  // store's earlier results as they were.
  nb::object name = pipeline_field(pipeline, &Pipeline::name);
  nb::object store = store_of(pipeline);
  store_entry(store, "computed_metrics")[name] = lists.computed;
  store_entry(store, "protected_metrics")[name] = lists.protected_list;
  store_entry(store, "diff_metrics")[name] = lists.diff;
  log.attr("info")("Computed metrics for the initial dataset");
}

// `own_pred_` is not listed in `fields()`, so it is reported to the garbage collector here.
int CalculateMetricsStep::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, own_pred_);
}

// Drops the reference to break a cycle, leaving None as in a new step and not an invalid object.
void CalculateMetricsStep::clear() { own_pred_ = nb::none(); }

// ---------------------------------------------------------------- BinningStep

void BinningStep::init(nb::handle self, nb::object binning_quantiles) {
  Step::check_concrete(self);
  // None and an empty sequence both mean the ten levels 0.0 to 0.9. A value without a length, such
  // as a generator, raises here.
  if (binning_quantiles.is_none() || nb::len(binning_quantiles) == 0) {
    nb::list levels;
    for (double level : {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}) levels.append(level);
    binning_quantiles = levels;
  }
  being_set_up<BinningStep>(self).binning_quantiles = binning_quantiles;
}

namespace {

// One split binned: the bins (a columns x rows table) of the continuous columns at
// `positions`, every other column as it is, under the dataset's feature names.
nb::object binned_frame(nb::handle frame, nb::handle bins, nb::handle positions, nb::handle names) {
  const std::size_t feature_count = nb::len(names);
  const std::size_t binned_count = nb::len(positions);
  nb::object index = pandas().attr("RangeIndex")(nb::len(frame));
  nb::object table;
  if (binned_count == feature_count) {
    // The transposed bins are the frame's one block as they are.
    table = pandas().attr("DataFrame")(bins.attr("T"), "index"_a = index, "copy"_a = false);
  } else {
    nb::object all_rows = nb::slice(nb::none(), nb::none(), nb::none());
    nb::dict by_position;
    std::size_t next = 0;
    for (std::size_t i = 0; i < feature_count; ++i) {
      // `positions` ascends, so one cursor is enough. With four features and positions [1, 3], row
      // 0 of `bins` becomes column 1 and row 1 becomes column 3, while columns 0 and 2 come from
      // the frame.
      if (next < binned_count && nb::cast<std::size_t>(nb::object(positions[next])) == i) {
        by_position[nb::int_(i)] = bins[nb::int_(next++)];
      } else {
        // A column that is not binned keeps its values and its type.
        nb::object values = frame.attr("iloc")[nb::make_tuple(all_rows, i)];
        // pandas aligns a Series to the given index by label. Row labels 7 and 3 would match
        // nothing in 0..1 and turn into missing values, so the labels are reset first.
        by_position[nb::int_(i)] = values.attr("reset_index")("drop"_a = true);
      }
    }
    table = pandas().attr("DataFrame")(by_position, "index"_a = index);
  }
  // Names are set last because the dict is keyed by position: two features with the same name
  // would otherwise collapse into one column.
  table.attr("columns") = names;
  return table;
}

}  // namespace

// Works in three stages: gather column views and output buffers for each split, bin them without
// the interpreter lock, then wrap the buffers in frames and store them as a new dataset beside the
// original.
void BinningStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  nb::object dataset = store_entry(store_of(pipeline), "dataset");
  nb::object feature_names = dataset.attr("feature_names");
  nb::list names = to_list(feature_names);
  nb::object continuous = dataset.attr("continuous_features");
  // Only None ends the step here, with nothing stored; an empty list goes on.
  if (continuous.is_none()) {
    log.attr("info")("Nothing to bin, all columns have categorical data");
    return;
  }
  std::vector<double> levels;
  for (nb::handle level : native<BinningStep>(self).binning_quantiles)
    levels.push_back(nb::cast<double>(nb::float_(level)));
  (void)bin_edges(datasets::TableColumn(), levels);  // refuses a level outside 0..1 before any column is read

  const std::size_t feature_count = nb::len(names);
  nb::list positions;  // feature index of each continuous column
  for (std::size_t i = 0; i < feature_count; ++i) {
    nb::object name = names[i];
    // Walking the features, not `continuous`, gives the ascending order binned_frame relies on.
    // With features [age, sex, income] and continuous [income, age] the positions are [0, 2]. A
    // continuous name that is not a feature is ignored.
    if (common::py::sequence_contains(continuous, name)) positions.append(i);
  }
  const std::size_t binned_count = nb::len(positions);
  const bool all_binned = binned_count == feature_count;
  const std::vector<nb::object> frames = {dataset.attr("features_training"), dataset.attr("features_validation"),
                                          dataset.attr("features_testing")};
  const bool training_has_rows = nb::len(frames[0]) > 0;

  // Each split's continuous columns as one float table read in place by the kernel, and
  // a (columns x rows) table of bin numbers, so that each column's bins are contiguous.
  std::vector<nb::object> tables, outputs;
  std::vector<BinningColumn> columns(binned_count);
  nb::object all_rows = nb::slice(nb::none(), nb::none(), nb::none());
  for (const nb::object& frame : frames) {
    nb::object part = all_binned ? frame : nb::object(frame.attr("iloc")[nb::make_tuple(all_rows, positions)]);
    // Missing entries, pandas' own NA included, become NaN. A column that cannot be read as floats
    // raises here, before anything is stored.
    nb::object table = part.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = numpy().attr("nan"));
    // The memory starts out unset, so the kernel has to write each cell before the table is used.
    nb::object output = numpy().attr("empty")(nb::make_tuple(binned_count, nb::len(frame)), "dtype"_a = "float64");
    auto in = nb::cast<nb::ndarray<const double, nb::ndim<2>>>(table);
    auto out = nb::cast<nb::ndarray<double, nb::ndim<2>, nb::c_contig>>(output);
    const std::size_t rows = in.shape(0);
    for (std::size_t c = 0; c < binned_count; ++c) {
      // Strides count elements, not bytes, and allow either memory order. For 1000 rows and 4
      // columns stored by row, the strides are 4 and 1, so column 2 reads elements 2, 6, 10 and so
      // on; stored by column they are 1 and 1000, and it starts at element 2000.
      columns[c].values.push_back(datasets::TableColumn::borrow_float64(
          std::string(), in.data() + static_cast<std::ptrdiff_t>(c) * in.stride(1), static_cast<std::int64_t>(rows),
          in.stride(0)));
      // Each column owns one row of the output: with 1000 rows, column 2 writes elements 2000 to
      // 2999, and no two columns overlap.
      columns[c].bins.emplace_back(out.data() + c * rows, rows);
    }
    // The column views and spans are raw pointers into these arrays, so both must stay referenced
    // until binning is over.
    tables.push_back(table);
    outputs.push_back(output);
  }
  // `values` follows the order of `frames`: training, validation, testing. The validation column
  // stands in as reference only when training has no rows.
  for (BinningColumn& column : columns) column.reference = training_has_rows ? column.values[0] : column.values[1];
  {
    // No Python object may be touched in this scope. The closing brace takes the lock back before
    // the thresholds are built.
    nb::gil_scoped_release release;
    bin_columns(columns, levels);
  }

  nb::dict thresholds;
  for (std::size_t c = 0; c < binned_count; ++c) {
    nb::list edges;
    for (double edge : columns[c].edges) edges.append(edge);
    // Kernel column c is feature positions[c], so the name has to be looked up through
    // `positions`.
    nb::object name = names[nb::cast<std::size_t>(nb::object(positions[c]))];
    thresholds[name] = numpy().attr("array")(edges, "dtype"_a = "float64");
  }
  std::vector<nb::object> binned_tables;
  for (std::size_t s = 0; s < frames.size(); ++s) {
    binned_tables.push_back(binned_frame(frames[s], outputs[s], positions, names));
  }
  nb::dict col;
  col["features_col"] = feature_names;
  col["cat_col"] = dataset.attr("categorical_features");
  col["cont_col"] = continuous;
  // Binning keeps the row order, so the targets and protected values are passed on unchanged and
  // still match the features by position.
  nb::object binned = make_binned_dataset(
      dataset, binned_tables[0], dataset.attr("target_training"), dataset.attr("protected_training"), binned_tables[1],
      dataset.attr("target_validation"), dataset.attr("protected_validation"), binned_tables[2],
      dataset.attr("target_testing"), dataset.attr("protected_testing"), col, nb::none());
  // Both entries are written last, so a failure in binning or in building the dataset stores
  // neither.
  nb::object store = store_of(pipeline);
  set_store_entry(store, "binned_dataset", binned);
  set_store_entry(store, "feature_thresholds", thresholds);
}

nb::object make_binned_dataset(nb::handle parent_dataset, nb::handle x_train_b, nb::handle y_train_b,
                               nb::handle protected_train_b, nb::handle x_valid_b, nb::handle y_valid_b,
                               nb::handle protected_valid_b, nb::handle x_test_b, nb::handle y_test_b,
                               nb::handle protected_test_b, nb::handle col, nb::handle name) {
  return nb::type<core::datasets::py::BiasPandasDataset>()(
      "x_train"_a = x_train_b, "y_train"_a = y_train_b, "protected_train"_a = protected_train_b,
      "x_valid"_a = x_valid_b, "y_valid"_a = y_valid_b, "protected_valid"_a = protected_valid_b, "x_test"_a = x_test_b,
      "y_test"_a = y_test_b, "protected_test"_a = protected_test_b, "col"_a = col,
      "history"_a = nb::object(parent_dataset.attr("history")), "name"_a = name);
}

// ---------------------------------------------------------------- DataPipelineKPIsStep

void DataPipelineKPIsStep::init(nb::handle self) {
  Step::check_concrete(self);
  being_set_up<DataPipelineKPIsStep>(self).type = nb::str("data pipeline");
}

namespace {

// A boolean mask of `values` spread over `rows` rows, as one byte per row.
std::vector<std::uint8_t> row_mask(nb::handle values, std::size_t rows) {
  nb::module_ np = numpy();
  // Broadcasting lets one boolean stand for each row: True over 3 rows gives 1, 1, 1. A mask of
  // another length, unless it is 1, raises. The broadcast view repeats its memory, so it is made
  // contiguous before the typed cast.
  nb::object mask = np.attr("ascontiguousarray")(np.attr("broadcast_to")(values, rows), "dtype"_a = "bool");
  auto view = nb::cast<nb::ndarray<const bool, nb::ndim<1>, nb::c_contig>>(mask);
  std::vector<std::uint8_t> bytes(view.shape(0));
  for (std::size_t row = 0; row < bytes.size(); ++row) bytes[row] = view.data()[row] ? 1 : 0;
  return bytes;
}

// The rows whose protected value is one of the group's values.
std::vector<std::uint8_t> group_rows(nb::handle protected_values, nb::handle group) {
  // The mask's own length is the row count, so nothing is spread here.
  nb::object members = metrics::py::group_mask(protected_values, group_values(group));
  return row_mask(members, nb::len(members));
}

void warn_without_positives(nb::handle log, const char* group) {
  log.attr("warning")(std::string("There are no rows with the positive outcome in the ") + group +
                      " group of the validation data; its false-negative percentage is taken as 0");
}

}  // namespace

// A false negative is a row whose target is the positive outcome and whose prediction is the
// negative one. The protected values set the row count, and the other masks must fit it: 90
// targets against 100 protected values raise.
FalseNegativeKpis false_negative_kpis(nb::handle target, nb::handle pred, nb::handle protected_values,
                                      nb::handle params, nb::handle log) {
  const config::py::BiasParams bias = bias_params_of(params);
  const std::vector<std::uint8_t> privileged_rows = group_rows(protected_values, bias.privileged);
  const std::vector<std::uint8_t> unprivileged_rows = group_rows(protected_values, bias.unprivileged);
  const std::size_t rows = privileged_rows.size();
  const std::vector<std::uint8_t> positive = row_mask(values_equal(target, bias.positive_outcome_label), rows);
  // A prediction equal to neither label is not marked as negative.
  const std::vector<std::uint8_t> predicted_negative = row_mask(values_equal(pred, bias.negative_outcome_label), rows);
  const FalseNegativeSummary summary =
      false_negative_summary(count_group_outcomes(privileged_rows, positive, predicted_negative),
                             count_group_outcomes(unprivileged_rows, positive, predicted_negative));
  // A group without positive rows only causes a warning; the KPIs are still returned.
  if (summary.privileged_without_positives) warn_without_positives(log, "privileged");
  if (summary.unprivileged_without_positives) warn_without_positives(log, "unprivileged");
  return FalseNegativeKpis{summary.fn_privileged, summary.fn_unprivileged, summary.difference, summary.mislabeled,
                           summary.gain};
}

// Sets items on the caller's mapping in place, so its other keys stay.
void FalseNegativeKpis::write(nb::handle kpis) const {
  kpis["percentage_fn_privileged"] = fn_privileged;
  kpis["percentage_fn_unprivileged"] = fn_unprivileged;
  kpis["diff_priv_unpriv_due_mislabel"] = difference;
  kpis["nr_customers_mislabeled_due_bias"] = mislabeled;
  kpis["additional_good_customers_potential_gain"] = gain;
}

void DataPipelineKPIsStep::run(nb::handle, nb::handle log, nb::handle pipeline) {
  nb::object store = store_of(pipeline);
  store_default(store, "kpis", nb::dict());
  nb::object kpis = store_entry(store, "kpis");
  nb::object tags = store_entry(store, "tags");
  // These two entries are set before the look-ups below, so they are present even when the step
  // returns early.
  kpis["nr_pipelines_run"] = 1;
  kpis["types_pipeline_run"] = common::py::distinct_in_order(tags);

  nb::object dataset;
  try {
    dataset = store_entry(store, "dataset");
  } catch (nb::python_error& error) {
    // Only an AttributeError is read as a missing dataset. It is logged with its traceback and the
    // step ends without raising; any other error goes on to the caller.
    if (!is_attribute_error(error)) throw;
    log.attr("error")("There is no dataset available for the baseline pipeline",
                      "exc_info"_a = common::py::exception_value(error));
    return;
  }
  // Only the look-ups of the model are read as "no model": an error raised inside the
  // model's own fit is a failure of the run.
  nb::object model;
  bool fitted = false;
  try {
    model = pipeline.attr("get_model")();
    // Inside the try as well, so an AttributeError from this test also counts as having no model.
    fitted = model_is_fitted(model);
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    log.attr("error")("There is no model available for the baseline pipeline",
                      "exc_info"_a = common::py::exception_value(error));
    return;
  }
  nb::module_ np = numpy();
  if (!fitted) {
    log.attr("info")("Fitting model on the baseline pipeline dataset");
    // Conversion drops column names and row labels, so the model is trained on plain arrays.
    model.attr("fit")(np.attr("asarray")(dataset.attr("features_training")),
                      np.attr("asarray")(dataset.attr("target_training")));
  }
  nb::object pred = model.attr("predict")(dataset.attr("features_validation"));

  // The values are computed in full before the first is written, so a failure here adds none of
  // the five.
  false_negative_kpis(dataset.attr("target_validation"), pred, dataset.attr("protected_validation"),
                      store_entry(store, "bias_params"), log)
      .write(kpis);
  // A baseline run has no earlier result to improve on, so the three comparison entries are 0.
  kpis["decrease_in_diff_priv_unpriv_due_mislabel"] = 0;
  kpis["decrease_in_nr_customers_mislabeled_due_bias"] = 0;
  kpis["percentage_capture_additional_good_customers"] = 0;
}

}  // namespace pellar::core::pipelines::py
