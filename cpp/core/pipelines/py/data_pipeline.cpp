/*
 * Sets up the baseline run and builds its default steps. `init` checks its arguments, puts the
 * dataset, encoder, model and bias parameters into the store, and lets the base pipeline do its
 * set-up before it writes the model and logs warnings. `init_steps` reads the dataset and bias
 * parameters back from that store, so it has to run after `init`. The getters read the same state
 * and change nothing.
 */
#include "core/pipelines/py/data_pipeline.hpp"

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/models/py/base_model.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/pipelines/py/steps.hpp"
#include "core/store/py/store.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

constexpr const char* kLeakWarning = kFittedModelWarning;
constexpr const char* kProtectedWarning =
    "Pellar removed the column encoding the protected attribute values from the dataset. The models are fitted and "
    "metrics are computed on a dataset without the protected attribute column. The protected attribute values can "
    "be found in the protected_train or protected_valid fields of each dataset";

// The fallback stands in for an absent keyword only. One passed as None stays None, so
// `record_to_db=None` does not turn into True.
nb::object extra(const nb::kwargs& extras, const char* name, nb::object fallback) {
  return extras.contains(name) ? nb::object(extras[name]) : fallback;
}

}  // namespace

void DataPipeline::init(nb::handle self, nb::object dataset, nb::object encoder, nb::object bias_params,
                        nb::object model, nb::object metrics, nb::object store, nb::object steps, nb::object refit,
                        nb::kwargs extras) {
  if (dataset.is_none())
    throw common::InvalidArgument("A DataPipeline object needs a Dataset object to read data from");
  if (bias_params.is_none()) {
    throw common::InvalidArgument("A DataPipeline object needs bias parameters passed in the bias_params variable");
  }
  DataPipeline& pipeline = being_set_up<DataPipeline>(self);
  nb::object held = model.is_none() ? nb::type<core::models::py::DefaultRandomForestClassifier>()() : model;
  // None and an empty collection both select the default metrics.
  pipeline.metrics = (!metrics.is_none() && nb::len(metrics) > 0) ? metrics : nb::object(default_metrics());
  if (store.is_none()) store = core::store::py::new_store();
  pipeline.refit = refit;
  pipeline.encoder = encoder;
  set_store_entry(store, "bias_params", bias_params);
  set_store_entry(store, "encoder", encoder);
  set_store_entry(store, "dataset", dataset);
  set_store_entry(store, "model", model);
  store_default(store, "repaired_datasets", nb::list());
  // Each entry is offered a new dict, so figures written under one name do not show up under
  // another.
  for (const char* entry : {"computed_metrics", "protected_metrics", "diff_metrics", "kpis"}) {
    store_default(store, entry, nb::dict());
  }
  Pipeline::initialize(self, extra(extras, "name", nb::none()), steps, store, nb::none(),
                       extra(extras, "parent_pipeline", nb::none()), extra(extras, "record_to_db", nb::bool_(true)),
                       extra(extras, "issue_storage_limit", nb::int_(kDefaultIssueLimit)));
  // A model a subclass set before this constructor gives way to the one given here.
  pipeline.model = held;
  PipelineCalls(self).add_tag(nb::str("data pipeline"));
  nb::object log = pipeline.log;
  // A model with no `model_fitted` attribute counts as unfitted, just like one whose attribute is
  // None.
  if (!nb::getattr(held, "model_fitted", nb::none()).is_none()) log.attr("warning")(kLeakWarning);
  nb::object protected_name = bias_params.attr("protected");
  // A protected column missing from the features does not stop the set-up; the log is the one
  // place that tells of it.
  if (!common::py::sequence_contains(dataset.attr("feature_names"), protected_name)) {
    log.attr("warning")(kProtectedWarning);
  }
}

void DataPipeline::init_steps(nb::handle self, nb::handle metrics_bias_params) {
  DataPipeline& pipeline = native<DataPipeline>(self);
  // Given steps win, and an empty list counts as none given. The built list is kept in `steps`, so
  // a second call changes nothing, even with other `metrics_bias_params`.
  if (!pipeline.steps.is_none() && nb::len(pipeline.steps) > 0) return;
  nb::object store = pipeline.store;
  nb::object dataset = store_entry(store, "dataset");
  nb::object fit = nb::type<FitModelStep>()(dataset.attr("features_training"), dataset.attr("target_training"),
                                            "refit"_a = pipeline.refit);
  // Scoring uses the validation split, while the fit step above is handed the training split. No
  // prediction exists yet when the steps are built, so `pred` is None.
  nb::object metrics = nb::type<CalculateMetricsStep>()(
      "x"_a = nb::object(dataset.attr("features_validation")), "pred"_a = nb::none(),
      "label"_a = nb::object(dataset.attr("target_validation")),
      "protected"_a = nb::object(dataset.attr("protected_validation")),
      "bias_params"_a =
          metrics_bias_params.is_none() ? store_entry(store, "bias_params") : nb::borrow(metrics_bias_params),
      "metrics"_a = pipeline.metrics);
  nb::object kpis = nb::type<DataPipelineKPIsStep>()();
  nb::object binning = nb::type<BinningStep>()();
  nb::list built;
  for (nb::handle step : {fit.ptr(), metrics.ptr(), kpis.ptr(), binning.ptr()}) built.append(step);
  // Assigned once the list is whole: an exception from a dataset attribute or a step's constructor
  // leaves the earlier `steps` in place.
  pipeline.steps = built;
}

nb::object DataPipeline::get_model(nb::handle self) { return model_of(self); }
nb::object DataPipeline::get_dataset(nb::handle self) { return store_entry(store_of(self), "dataset"); }
nb::object DataPipeline::get_debias_params_all(nb::handle self) { return store_entry(store_of(self), "bias_params"); }

nb::object DataPipeline::get_model_architecture(nb::handle self) {
  nb::object model = model_of(self);
  return model.is_none() ? nb::none() : nb::object(model.attr("model_architecture"));
}

// None has two readings here: there is no model, or there is one whose `model_fitted` is still
// None.
nb::object DataPipeline::get_model_fit(nb::handle self) {
  nb::object model = model_of(self);
  return model.is_none() ? nb::none() : nb::object(model.attr("model_fitted"));
}

}  // namespace pellar::core::pipelines::py
