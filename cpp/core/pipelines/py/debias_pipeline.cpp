#include "core/pipelines/py/debias_pipeline.hpp"
#include "core/pipelines/py/repaired_model_steps.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/pipelines/debias_report.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/bias_steps.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/pipelines/py/identify_pipelines.hpp"
#include "core/pipelines/py/steps.hpp"
#include "core/store/py/store.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }

// A recorded threshold value, told apart as Python's equality tells numbers and texts apart.
ThresholdValue threshold_value(nb::handle value) {
  if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyIndex_Check(value.ptr())) {
    return nb::cast<double>(nb::float_(value));
  }
  if (PyUnicode_Check(value.ptr())) return nb::cast<std::string>(value);
  return OpaqueValue{reinterpret_cast<std::uintptr_t>(value.ptr())};
}

bool is_pipeline(nb::handle value) { return nb::isinstance(value, nb::type<Pipeline>()); }

// The stages of a debias run: the given ones, else the repair's (identification, repair, refit,
// metrics, comparison, KPIs), else the identification's on the unrepaired data.
nb::object default_steps(nb::handle store, nb::object steps, nb::handle data_pipeline, nb::handle identify_pipeline,
                         nb::handle repair_pipeline, nb::handle metrics, nb::handle refit) {
  nb::list list;
  if (!repair_pipeline.is_none()) {
    if (!identify_pipeline.is_none()) list.append(identify_pipeline);
    list.append(repair_pipeline);
    list.append(nb::type<FitRepairedModelStep>()());
    list.append(nb::type<CalculateRepairedMetricsStep>()());
    list.append(nb::type<CalculatePipelineChangeStatsStep>()("baseline_pipeline"_a = data_pipeline));
    if (!identify_pipeline.is_none()) list.append(nb::type<DebiasPipelineKPIsStep>()());
    return list;
  }
  if (identify_pipeline.is_none()) return steps;
  nb::object dataset = store.attr("dataset");
  list.append(identify_pipeline);
  list.append(nb::type<FitModelStep>()(dataset.attr("features_training"), dataset.attr("target_training"), refit));
  list.append(
      nb::type<CalculateMetricsStep>()("x"_a = nb::object(dataset.attr("features_validation")), "pred"_a = nb::none(),
                                       "label"_a = nb::object(dataset.attr("target_validation")),
                                       "protected"_a = nb::object(dataset.attr("protected_validation")),
                                       "bias_params"_a = nb::object(store.attr("bias_params")), "metrics"_a = metrics));
  list.append(nb::type<DebiasPipelineKPIsStep>()());
  return list;
}

}  // namespace

void DebiasPipeline::init(nb::handle self, nb::object data_pipeline, nb::object metrics, nb::object store,
                          nb::object steps, nb::object identify_pipeline, nb::object repair_pipeline,
                          nb::object random_seed, nb::object refit, nb::kwargs kwargs) {
  DebiasPipeline& pipeline = being_set_up<DebiasPipeline>(self);
  if (!common::py::truth(metrics)) metrics = default_metrics();
  pipeline.metrics = metrics;
  if (!common::py::truth(data_pipeline)) {
    throw common::InvalidArgument(
        "The DebiasPipeline needs a DataPipeline object that stores the dataset to be evaluated");
  }
  nb::object model = data_pipeline.attr("get_model")();
  self.attr("model") = model;
  pipeline.random_seed = random_seed;
  pipeline.data_pipeline = data_pipeline;
  pipeline.identify_pipeline = identify_pipeline;
  pipeline.repair_pipeline = repair_pipeline;
  if (store.is_none()) store = store::py::new_store(data_pipeline.attr("store"));
  nb::dict named;
  named["steps"] = default_steps(store, steps, data_pipeline, identify_pipeline, repair_pipeline, metrics, refit);
  store.attr("set_default")("repaired_datasets", nb::list());
  store.attr("set_default")("thresholds", nb::list());
  for (const char* entry : {"computed_metrics", "protected_metrics", "diff_metrics", "compared_pred_metrics"}) {
    store.attr("set_default")(entry, nb::dict());
  }
  // The debias run's KPIs are its own: the baseline's stay as its KPI step wrote them.
  if (!nb::borrow<nb::dict>(store.attr("_db")).contains("kpis")) store.attr("kpis") = nb::dict();
  named["store"] = store;
  named["parent_pipeline"] = data_pipeline;
  initialize_base(self, named, kwargs);
  for (nb::handle child : {nb::handle(identify_pipeline), nb::handle(repair_pipeline)}) {
    if (is_pipeline(child) && !common::py::truth(child.attr("parent_id"))) {
      child.attr("parent_id") = self.attr("id");
      set_parent(child, self);
    }
  }
  self.attr("add_tag")("debias pipeline");
  nb::object fitted = model.attr("model_fitted");
  if (!fitted.is_none() && common::py::truth(fitted)) self.attr("log").attr("warning")(kFittedModelWarning);
}

nb::object DebiasPipeline::get_repaired_dataset(nb::handle self) {
  return self.attr("store").attr("repaired_datasets")[nb::int_(0)];
}

nb::object DebiasPipeline::get_thresholds(nb::handle self) {
  nb::object recorded = self.attr("store").attr("thresholds");
  pandas().attr("set_option")("display.max_colwidth", 200);
  std::vector<nb::tuple> entries;
  std::vector<ThresholdRecord> records;
  for (nb::handle triple : recorded) {
    nb::tuple entry = common::py::as_tuple(triple);
    if (nb::len(entry) != 3) throw common::InvalidArgument("a thresholds record is not a (step, name, value) triple");
    records.push_back({nb::cast<std::string>(nb::str(entry[0])), nb::cast<std::string>(nb::str(entry[1])),
                       threshold_value(entry[2])});
    entries.push_back(std::move(entry));
  }
  nb::list thresholds, values, definitions;
  for (const ThresholdRow& row : threshold_rows(records)) {
    thresholds.append(entries[row.record][1]);
    values.append(entries[row.record][2]);
    definitions.append(nb::str(row.definition.data(), row.definition.size()));
  }
  nb::dict columns;
  columns["threshold"] = pandas().attr("Series")(thresholds, "dtype"_a = "object");
  columns["value"] = values;
  columns["definition"] = pandas().attr("Series")(definitions, "dtype"_a = "object");
  return pandas().attr("DataFrame")(columns);
}

nb::object DebiasPipeline::get_thresholds_json(nb::handle self) {
  return get_thresholds(self).attr("to_json")("orient"_a = "split");
}

nb::object DebiasPipeline::get_identify_segment_all_labels(nb::handle self) {
  return segment_all_labels_of(self.attr("store"));
}

nb::tuple DebiasPipeline::get_identify_segment_by_label(nb::handle self, nb::handle name) {
  return segment_rows_of(self.attr("store"), name);
}

nb::object segment_all_labels_of(nb::handle store) {
  try {
    return store.attr("all_segment_labels");
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    nb::object raised = nb::handle(PyExc_AttributeError)("there is no mask available for the segment");
    PyException_SetCause(raised.ptr(), error.value().inc_ref().ptr());
    PyErr_SetObject(PyExc_AttributeError, raised.ptr());
    throw nb::python_error();
  }
}

nb::tuple segment_rows_of(nb::handle store, nb::handle name) {
  if (!common::py::sequence_contains(store.attr("all_segment_labels"), name)) {
    throw common::InvalidArgument(nb::cast<std::string>(nb::str(name)) +
                                  " not in the segments definedby the identify method");
  }
  try {
    nb::object mask = store.attr("segment_masks")[name];
    nb::object dataset = store.attr("dataset");
    nb::object rows = common::py::cached_module("numpy").attr("asarray")(mask, "dtype"_a = "bool");
    return nb::make_tuple(dataset.attr("features_training")[rows], dataset.attr("target_training")[rows],
                          dataset.attr("protected_training")[rows]);
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    nb::object raised = nb::handle(PyExc_AttributeError)("There is no mask available for the segment");
    PyException_SetCause(raised.ptr(), error.value().inc_ref().ptr());
    PyErr_SetObject(PyExc_AttributeError, raised.ptr());
    throw nb::python_error();
  }
}

// ---------------------------------------------------------------- DebiasPipelineKPIsStep

namespace {

// The debias pipeline running the step, or null when the step runs in another pipeline.
const DebiasPipeline* running_debias(nb::handle pipeline) {
  if (!nb::isinstance<DebiasPipeline>(pipeline)) return nullptr;
  return &native<DebiasPipeline>(pipeline);
}

nb::object baseline_kpis(nb::handle pipeline) {
  const DebiasPipeline* debias = running_debias(pipeline);
  nb::object data = debias != nullptr ? debias->data_pipeline : nb::object(pipeline.attr("data_pipeline"));
  return data.attr("store").attr("kpis");
}

bool repairs(nb::handle pipeline) {
  const DebiasPipeline* debias = running_debias(pipeline);
  if (debias != nullptr) return !debias->repair_pipeline.is_none();
  return !nb::getattr(pipeline, "repair_pipeline", nb::none()).is_none();
}

}  // namespace

void DebiasPipelineKPIsStep::init(nb::handle self) {
  Step::check_concrete(self);
  self.attr("type") = "debias pipeline";
}

void DebiasPipelineKPIsStep::run(nb::handle, nb::handle log, nb::handle pipeline) {
  nb::object store = store_of(pipeline);
  nb::object summary;
  try {
    summary = store.attr("issues_summary");
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    return;
  }
  long found = 0;
  for (nb::handle segments : summary["segments"]) found += static_cast<long>(nb::len(segments));
  nb::object tested =
      store.attr("nr_issues_tested") * nb::int_(nb::len(pipeline.attr("get_identify_segment_all_labels")()));
  nb::object kpis = store.attr("kpis");
  kpis["nr_issues_found"] = found;
  kpis["nr_issues_tested"] = tested;
  nb::object tags = store.attr("tags");
  kpis["nr_pipelines_run"] = 0;
  kpis["types_pipeline_run"] = common::py::as_list(common::py::as_set(tags));
  nb::object repaired = store.attr("repaired_datasets");
  if (nb::len(repaired) == 0 && repairs(pipeline)) {
    log.attr("warning")("The repair left no repaired dataset: the KPIs describe the model on the initial dataset.");
  }
  nb::object dataset = nb::len(repaired) > 0 ? nb::object(repaired[nb::int_(-1)]) : nb::object(store.attr("dataset"));
  nb::object model;
  try {
    model = pipeline.attr("get_model")();
    nb::object fitted = model.attr("model_fitted");
    if (fitted.is_none() || !common::py::truth(fitted)) {
      log.attr("info")("Fitting model on the repaired dataset");
      nb::handle numpy = common::py::cached_module("numpy");
      model.attr("fit")(numpy.attr("asarray")(dataset.attr("features_training")),
                        numpy.attr("asarray")(dataset.attr("target_training")));
    }
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    log.attr("error")("The pipeline does not have an available model", "exc_info"_a = error.value());
    return;
  }
  nb::object pred = model.attr("predict")(dataset.attr("features_validation"));
  nb::object baseline = baseline_kpis(pipeline);
  const double baseline_values[] = {nb::cast<double>(nb::float_(baseline["diff_priv_unpriv_due_mislabel"])),
                                    nb::cast<double>(nb::float_(baseline["nr_customers_mislabeled_due_bias"])),
                                    nb::cast<double>(nb::float_(baseline["additional_good_customers_potential_gain"]))};
  const FalseNegativeKpis current = false_negative_kpis(
      dataset.attr("target_validation"), pred, dataset.attr("protected_validation"), store.attr("bias_params"), log);
  current.write(kpis);
  const double values[] = {current.difference, current.mislabeled, current.gain};
  const char* keys[] = {"decrease_in_diff_priv_unpriv_due_mislabel", "decrease_in_nr_customers_mislabeled_due_bias",
                        "percentage_capture_additional_good_customers"};
  for (int i = 0; i < 3; ++i) {
    const std::optional<double> decrease = percentage_decrease(baseline_values[i], values[i]);
    if (decrease) {
      kpis[keys[i]] = *decrease;
    } else {
      kpis[keys[i]] = 0;
    }
  }
}

}  // namespace pellar::core::pipelines::py
