/*
 * Runs the debiasing side of the bias check on top of a baseline data pipeline and reports its
 * results. `init` takes the model from the baseline, derives a store from the baseline's unless
 * one is given, chooses the steps and ties the identification and repair pipelines to itself. The
 * steps exchange their results through that store, and the getters read thresholds, segments and
 * repaired data back from it. The KPI step comes after identification: it needs the issue summary
 * and segment labels in the store, and compares its figures with the KPIs in the baseline's own
 * store.
 */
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
#include "common/py/python_errors.hpp"
#include "core/pipelines/debias_plan.hpp"
#include "core/pipelines/debias_report.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/bias_steps.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/pipelines/py/identify_pipelines.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/pipelines/py/steps.hpp"
#include "core/store/py/store.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }

// A recorded threshold value, told apart as Python's equality tells numbers and texts apart.
ThresholdValue threshold_value(nb::handle value) {
  // True, 1 and 1.0 all become the double 1.0, as they are equal in Python. The index check also
  // lets in integers that are not Python ints, such as NumPy's.
  if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyIndex_Check(value.ptr())) {
    return nb::cast<double>(nb::float_(value));
  }
  if (PyUnicode_Check(value.ptr())) return nb::cast<std::string>(value);
  // An address identifies an object only while that object lives. `get_thresholds` keeps the
  // tuples in `entries` until its rows are built, so no address is reused in between.
  return OpaqueValue{reinterpret_cast<std::uintptr_t>(value.ptr())};
}

bool is_pipeline(nb::handle value) { return nb::isinstance(value, nb::type<Pipeline>()); }

// The steps of a debias run: those of its stages, else (handed neither an identification nor
// a repair) the given ones.
nb::object default_steps(nb::handle store, nb::object steps, nb::handle data_pipeline, nb::handle identify_pipeline,
                         nb::handle repair_pipeline, nb::handle metrics, nb::handle refit) {
  // The stages depend only on which of the two pipelines is present. The list below follows their
  // order, so a step that reads another's result relies on `debias_stages` placing it later.
  const auto stages = debias_stages(!identify_pipeline.is_none(), !repair_pipeline.is_none());
  if (!stages) return steps;
  nb::list list;
  for (const DebiasStage stage : *stages) {
    switch (stage) {
      case DebiasStage::kIdentify:
        list.append(identify_pipeline);
        break;
      case DebiasStage::kRepair:
        list.append(repair_pipeline);
        break;
      case DebiasStage::kFitRepairedModel:
        list.append(nb::type<FitRepairedModelStep>()());
        break;
      case DebiasStage::kRepairedMetrics:
        list.append(nb::type<CalculateRepairedMetricsStep>()());
        break;
      case DebiasStage::kChangeStats:
        list.append(nb::type<CalculatePipelineChangeStatsStep>()("baseline_pipeline"_a = data_pipeline));
        break;
      // The dataset is read inside the stages that use it, so a run without them needs no dataset
      // in the store at this point. The braces are needed because a later case label may not jump
      // past the initialisation.
      case DebiasStage::kFitModel: {
        const BiasDataset dataset(store_entry(store, "dataset"));
        list.append(
            nb::type<FitModelStep>()(dataset.features(Split::kTraining), dataset.target(Split::kTraining), refit));
        break;
      }
      // Training data goes to the fit stage and validation data to this one; `pred` is None
      // because nothing has been predicted when the steps are built.
      case DebiasStage::kMetrics: {
        const BiasDataset dataset(store_entry(store, "dataset"));
        list.append(nb::type<CalculateMetricsStep>()(
            "x"_a = dataset.features(Split::kValidation), "pred"_a = nb::none(),
            "label"_a = dataset.target(Split::kValidation),
            "protected"_a = dataset.protected_values(Split::kValidation),
            "bias_params"_a = store_entry(store, "bias_params"), "metrics"_a = metrics));
        break;
      }
      case DebiasStage::kKpis:
        list.append(nb::type<DebiasPipelineKPIsStep>()());
        break;
    }
  }
  return list;
}

}  // namespace

void DebiasPipeline::init(nb::handle self, nb::object data_pipeline, nb::object metrics, nb::object store,
                          nb::object steps, nb::object identify_pipeline, nb::object repair_pipeline,
                          nb::object random_seed, nb::object refit, nb::kwargs kwargs) {
  DebiasPipeline& pipeline = being_set_up<DebiasPipeline>(self);
  // Python's truth decides, so an empty list selects the default metrics just as None does.
  if (!common::py::truth(metrics)) metrics = default_metrics();
  pipeline.metrics = metrics;
  if (!common::py::truth(data_pipeline)) {
    throw common::InvalidArgument(
        "The DebiasPipeline needs a DataPipeline object that stores the dataset to be evaluated");
  }
  // Called as a Python method, so an override in a subclass of the data pipeline is honoured.
  nb::object model = data_pipeline.attr("get_model")();
  set_pipeline_field(self, &Pipeline::model, model);
  pipeline.random_seed = random_seed;
  pipeline.data_pipeline = data_pipeline;
  pipeline.identify_pipeline = identify_pipeline;
  pipeline.repair_pipeline = repair_pipeline;
  // The store has to exist before `default_steps`, whose fit and metrics stages read the dataset
  // and bias parameters from it. A store passed in replaces the derived one, so it must supply
  // those entries itself.
  if (store.is_none()) store = store::py::new_store(store_of(data_pipeline));
  nb::dict named;
  named["steps"] = default_steps(store, steps, data_pipeline, identify_pipeline, repair_pipeline, metrics, refit);
  store_default(store, "repaired_datasets", nb::list());
  store_default(store, "thresholds", nb::list());
  for (const char* entry : {"computed_metrics", "protected_metrics", "diff_metrics", "compared_pred_metrics"}) {
    store_default(store, entry, nb::dict());
  }
  // The debias run's KPIs are its own: the baseline's stay as its KPI step wrote them.
  if (!nb::borrow<nb::dict>(store.attr("_db")).contains("kpis")) set_store_entry(store, "kpis", nb::dict());
  named["store"] = store;
  named["parent_pipeline"] = data_pipeline;
  initialize_base(self, named, kwargs);
  // Runs after the base set-up, as the children record this pipeline's id. A child that already
  // has a parent id keeps its parent, so an identification pipeline reused in a second debias run
  // stays with the first. None and objects that are not pipelines are passed over.
  for (nb::handle child : {nb::handle(identify_pipeline), nb::handle(repair_pipeline)}) {
    if (is_pipeline(child) && !common::py::truth(pipeline_field(child, &Pipeline::parent_id))) {
      set_pipeline_field(child, &Pipeline::parent_id, pipeline.id);
      set_parent(child, self);
    }
  }
  PipelineCalls(self).add_tag(nb::str("debias pipeline"));
  if (model_is_fitted(model)) pipeline.log.attr("warning")(kFittedModelWarning);
}

// Gives the first repaired dataset, while the KPI step takes the last; the two agree when the list
// holds one. An empty list raises Python's IndexError.
nb::object DebiasPipeline::get_repaired_dataset(nb::handle self) {
  return store_entry(store_of(self), "repaired_datasets")[nb::int_(0)];
}

nb::object DebiasPipeline::get_thresholds(nb::handle self) {
  nb::object recorded = store_entry(store_of(self), "thresholds");
  // This pandas option holds for the whole process and stays at 200 after the call. It affects how
  // frames are displayed, not the values in them.
  pandas().attr("set_option")("display.max_colwidth", 200);
  std::vector<nb::tuple> entries;
  std::vector<ThresholdRecord> records;
  for (nb::handle triple : recorded) {
    nb::tuple entry = common::py::as_tuple(triple);
    if (nb::len(entry) != 3) throw common::InvalidArgument("a thresholds record is not a (step, name, value) triple");
    // Step and name are compared as text, while the frame shows the recorded objects. A triple
    // ("binning", "alpha", 0.05) gives a record of two strings and the double 0.05, and its row
    // shows the original "alpha" and 0.05.
    records.push_back({nb::cast<std::string>(nb::str(nb::object(entry[0]))),
                       nb::cast<std::string>(nb::str(nb::object(entry[1]))), threshold_value(entry[2])});
    // Moved only after the record has been read from it. Both vectors grow together, so
    // `row.record` is a valid index into `entries` too.
    entries.push_back(std::move(entry));
  }
  nb::list thresholds, values, definitions;
  for (const ThresholdRow& row : threshold_rows(records)) {
    thresholds.append(entries[row.record][1]);
    values.append(entries[row.record][2]);
    definitions.append(nb::str(row.definition.data(), row.definition.size()));
  }
  nb::dict columns;
  // The object dtype is fixed for the text columns so that it does not depend on the rows, even
  // when there are none. The dtype of `value` is left to pandas.
  columns["threshold"] = pandas().attr("Series")(thresholds, "dtype"_a = "object");
  columns["value"] = values;
  columns["definition"] = pandas().attr("Series")(definitions, "dtype"_a = "object");
  return pandas().attr("DataFrame")(columns);
}

// The "split" layout holds the column names, the index and the rows under the separate keys
// `columns`, `index` and `data`.
nb::object DebiasPipeline::get_thresholds_json(nb::handle self) {
  return get_thresholds(self).attr("to_json")("orient"_a = "split");
}

nb::object DebiasPipeline::get_identify_segment_all_labels(nb::handle self) {
  return segment_all_labels_of(store_of(self));
}

nb::tuple DebiasPipeline::get_identify_segment_by_label(nb::handle self, nb::handle name) {
  return segment_rows_of(store_of(self), name);
}

nb::object segment_all_labels_of(nb::handle store) {
  try {
    return store_entry(store, "all_segment_labels");
  } catch (nb::python_error& error) {
    // Only an AttributeError is reworded, with the first error kept as its cause; other Python
    // errors go on unchanged.
    if (!is_attribute_error(error)) throw;
    nb::raise_from(error, PyExc_AttributeError, "there is no mask available for the segment");
  }
}

nb::tuple segment_rows_of(nb::handle store, nb::handle name) {
  // This lookup stands outside the try block, so a store without labels raises its own
  // AttributeError, not the message about a missing mask.
  if (!common::py::sequence_contains(store_entry(store, "all_segment_labels"), name)) {
    throw common::InvalidArgument(nb::cast<std::string>(nb::str(name)) +
                                  " not in the segments definedby the identify method");
  }
  try {
    nb::object mask = store_entry(store, "segment_masks")[name];
    const BiasDataset dataset(store_entry(store, "dataset"));
    // As booleans the mask selects by flag. A mask of 0, 1, 1 keeps the second and third training
    // rows, where integers would be taken as positions or labels. It needs one entry for each
    // training row.
    nb::object rows = common::py::cached_module("numpy").attr("asarray")(mask, "dtype"_a = "bool");
    return nb::make_tuple(dataset.features(Split::kTraining)[rows], dataset.target(Split::kTraining)[rows],
                          dataset.protected_values(Split::kTraining)[rows]);
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    nb::raise_from(error, PyExc_AttributeError, "There is no mask available for the segment");
  }
}

// ---------------------------------------------------------------- DebiasPipelineKPIsStep

namespace {

// The debias pipeline running the step, or null when the step runs in another pipeline.
const DebiasPipeline* running_debias(nb::handle pipeline) {
  // The pointer refers into the Python object and is valid only while the caller holds the
  // pipeline.
  if (!nb::isinstance<DebiasPipeline>(pipeline)) return nullptr;
  return &native<DebiasPipeline>(pipeline);
}

nb::object baseline_kpis(nb::handle pipeline) {
  const DebiasPipeline* debias = running_debias(pipeline);
  // A pipeline of another type has to offer a `data_pipeline` attribute. The figures come from
  // that pipeline's store because the debias run keeps a `kpis` entry of its own.
  nb::object data = debias != nullptr ? debias->data_pipeline : nb::object(pipeline.attr("data_pipeline"));
  return store_entry(store_of(data), "kpis");
}

bool repairs(nb::handle pipeline) {
  const DebiasPipeline* debias = running_debias(pipeline);
  if (debias != nullptr) return !debias->repair_pipeline.is_none();
  return !nb::getattr(pipeline, "repair_pipeline", nb::none()).is_none();
}

}  // namespace

void DebiasPipelineKPIsStep::init(nb::handle self) {
  Step::check_concrete(self);
  being_set_up<DebiasPipelineKPIsStep>(self).type = nb::str("debias pipeline");
}

void DebiasPipelineKPIsStep::run(nb::handle, nb::handle log, nb::handle pipeline) {
  nb::object store = store_of(pipeline);
  nb::object summary;
  try {
    summary = store_entry(store, "issues_summary");
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    // Without an issue summary there is nothing to report, so the step ends before it writes a
    // KPI.
    return;
  }
  long found = 0;
  // Adds up the lengths of the entries: segments holding 2, 0 and 3 items give 5.
  for (nb::handle segments : summary["segments"]) found += static_cast<long>(nb::len(segments));
  // The recorded number of tests is multiplied by the number of segment labels: 4 tests over 3
  // labels count as 12.
  nb::object tested =
      store_entry(store, "nr_issues_tested") * nb::int_(nb::len(pipeline.attr("get_identify_segment_all_labels")()));
  nb::object kpis = store_entry(store, "kpis");
  // Written before the model is looked up, so the issue counts remain even when the step ends
  // early for want of a model.
  kpis["nr_issues_found"] = found;
  kpis["nr_issues_tested"] = tested;
  nb::object tags = store_entry(store, "tags");
  kpis["nr_pipelines_run"] = 0;
  kpis["types_pipeline_run"] = common::py::distinct_in_order(tags);
  nb::object repaired = store_entry(store, "repaired_datasets");
  if (nb::len(repaired) == 0 && repairs(pipeline)) {
    log.attr("warning")("The repair left no repaired dataset: the KPIs describe the model on the initial dataset.");
  }
  // The last repaired dataset is the one measured; with none, the initial dataset is.
  const BiasDataset dataset(nb::len(repaired) > 0 ? nb::object(repaired[nb::int_(-1)]) : store_entry(store, "dataset"));
  nb::object model;
  try {
    model = pipeline.attr("get_model")();
    // A model that is already fitted predicts as it stands; fitting happens here only for an
    // unfitted one.
    if (!model_is_fitted(model)) {
      log.attr("info")("Fitting model on the repaired dataset");
      fit_on_training(model, dataset);
    }
  } catch (nb::python_error& error) {
    if (!is_attribute_error(error)) throw;
    log.attr("error")("The pipeline does not have an available model",
                      "exc_info"_a = common::py::exception_value(error));
    return;
  }
  nb::object pred = model.attr("predict")(dataset.features(Split::kValidation));
  nb::object baseline_mapping = baseline_kpis(pipeline);
  // The baseline must already hold all three figures, as values Python's `float` accepts. A
  // missing key or a None raises here, after the issue counts have been written.
  auto figure = [&](const char* key) { return nb::cast<double>(nb::float_(baseline_mapping[key])); };
  FalseNegativeSummary baseline;
  baseline.difference = figure("diff_priv_unpriv_due_mislabel");
  baseline.mislabeled = figure("nr_customers_mislabeled_due_bias");
  baseline.gain = figure("additional_good_customers_potential_gain");
  // Target, prediction and protected values all come from the validation split of the same
  // dataset, so their rows correspond.
  const FalseNegativeKpis current =
      false_negative_kpis(dataset.target(Split::kValidation), pred, dataset.protected_values(Split::kValidation),
                          store_entry(store, "bias_params"), log);
  current.write(kpis);
  FalseNegativeSummary now;
  now.difference = current.difference;
  now.mislabeled = current.mislabeled;
  now.gain = current.gain;
  // The changes are added after the current figures, in the same mapping. Each key is built from
  // pointer and length, so its text needs no terminator.
  for (const KpiChange& change : kpi_changes(baseline, now)) {
    nb::str key(change.key.data(), change.key.size());
    // A KPI without a baseline to move from reads as the integer 0, as it always has.
    if (change.decrease) {
      kpis[key] = *change.decrease;
    } else {
      kpis[key] = 0;
    }
  }
}

}  // namespace pellar::core::pipelines::py
