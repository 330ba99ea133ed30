/*
 * Sets up and runs the two pipelines that look for sources of bias, one with group labels from
 * GetGroupLabelStep and one with labels from GetTreeSegmentLabelStep. Both init methods go through
 * set_fields, build their default steps unless the caller brought some, and end in finish, which
 * initializes the base pipeline over its parent. At run time run_identify swaps in the parent's
 * model before the steps start. A further entry point constructs such a pipeline from the result
 * of a debiasing pipeline.
 */
#include "core/pipelines/py/identify_pipelines.hpp"

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/models/py/base_model.hpp"
#include "core/pipelines/py/bias_label_steps.hpp"
#include "core/pipelines/py/bias_steps.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/pipelines/py/repaired_model_steps.hpp"
#include "core/pipelines/py/steps.hpp"
#include "core/store/py/store.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::object default_model() { return nb::type<models::py::DefaultRandomForestClassifier>()(); }

// The members both pipelines set before the base constructor.
void set_fields(nb::handle self, IdentifyPipeline& pipeline, const IdentifySettings& s) {
  // The step factories read the model and metrics back from the pipeline, so these members have to
  // be set before any step is built.
  Pipeline::set(self, &Pipeline::model,
                common::py::truth(s.identify_model) ? nb::borrow(s.identify_model) : default_model());
  if (common::py::truth(s.fit_metrics)) {
    pipeline.fit_metrics = s.fit_metrics;
  } else {
    nb::list metrics;
    metrics.append(builtin_metric("accuracy"));
    pipeline.fit_metrics = metrics;
  }
  // Only None selects the default here, whereas the fit metrics above also fall back to accuracy
  // when the list is empty.
  pipeline.bias_metric = s.bias_metric.is_none() ? builtin_metric("true_pos_rate") : s.bias_metric;
  pipeline.random_seed = s.random_seed;
  set_measures(pipeline, s.continuous_continuous_measure, s.categorical_categorical_measure,
               s.binary_continuous_measure, s.categorical_continuous_measure);
  // protected_stats_step does not read this mapping but passes its own literals, such as 0.5 for
  // the proxy threshold and 0.2 for correlation, so a changed bound has to be changed in both
  // places.
  nb::dict thresholds;
  thresholds["proxy_issue"] = nb::make_tuple(0.0, 0.5);
  thresholds["correlation_issue"] = nb::make_tuple(0.0, 0.2);
  thresholds["skew_threshold"] = nb::make_tuple(0.0, 0.2);
  thresholds["limited_features_threshold"] = nb::make_tuple(0.0, 0.2);
  thresholds["sampling_threshold"] = nb::make_tuple(0.8, 1.0);
  pipeline.thresholds = thresholds;
}

// The step holds the same model object as the pipeline, not one of its own, which is why
// run_identify has to update both when the parent's model takes over.
nb::object fit_segment_step(nb::handle self, const IdentifyPipeline& pipeline, const IdentifySettings& s) {
  return nb::type<FitSegmentStep>()(Pipeline::get(self, &Pipeline::model), pipeline.fit_metrics, pipeline.bias_metric,
                                    s.train_model_segment);
}

nb::object profiler_step(nb::handle group_threshold) {
  return nb::type<ProfilerStep>()(nb::none(), 20, 0.2, group_threshold);
}

// The measures are spread as keyword arguments, so their keys must match the step's parameter
// names. An empty dict leaves the step's own defaults in force.
nb::object protected_stats_step(nb::handle group_threshold, nb::dict measures) {
  return nb::type<ProtectedStatsStep>()("low_priv_sample_threshold"_a = 0.8, "low_unpriv_sample_threshold"_a = 0.8,
                                        "priv_skew_threshold"_a = 0.2, "unpriv_skew_threshold"_a = 0.2,
                                        "limited_features_threshold"_a = 0.2, "correlation_threshold"_a = 0.2,
                                        "proxy_threshold"_a = 0.5, "group_threshold"_a = group_threshold, **measures);
}

nb::dict measures_of(const IdentifyPipeline& pipeline) {
  nb::dict measures;
  measures["continuous_continuous_measure"] = pipeline.continuous_continuous_measure;
  measures["categorical_categorical_measure"] = pipeline.categorical_categorical_measure;
  measures["binary_continuous_measure"] = pipeline.binary_continuous_measure;
  measures["categorical_continuous_measure"] = pipeline.categorical_continuous_measure;
  return measures;
}

// Steps given by the caller replace the built list as a whole; None or an empty list selects the
// built one.
void finish(nb::handle self, const IdentifySettings& s, nb::list steps, nb::kwargs kwargs) {
  initialize_over_parent(self, s.pipeline, s.store, common::py::truth(s.steps) ? nb::handle(s.steps) : steps, kwargs);
  // A fitted model is accepted with a warning only. FitSegmentStep does not fit it again on the
  // training split, so the results then rest on its earlier training.
  if (model_is_fitted(Pipeline::get(self, &Pipeline::model)))
    Pipeline::get(self, &Pipeline::log).attr("warning")(kFittedModelWarning);
}

}  // namespace

void IdentifyBiasSources::init(nb::handle self, IdentifySettings s, nb::kwargs kwargs) {
  IdentifyPipeline& pipeline = being_set_up<IdentifyBiasSources>(self);
  set_fields(self, pipeline, s);
  nb::list steps;
  if (!common::py::truth(s.steps)) {
    nb::object group_def = s.group_def;
    if (group_def.is_none()) {
      nb::list both;
      both.append("unsupervised");
      both.append("feature_level");
      group_def = both;
    }
    // The label step comes first because FitSegmentStep reads `segment_masks` from the store and
    // works through the labels it finds there.
    steps.append(nb::type<GetGroupLabelStep>()(s.nr_groups, s.cluster_labels, group_def));
    steps.append(fit_segment_step(self, pipeline, s));
    steps.append(nb::type<RankBiasedSegmentsStep>()(s.cutoff));
    steps.append(profiler_step(nb::int_(1000)));
    // The pipeline's measures reach the step that uses them.
    steps.append(protected_stats_step(s.min_cluster_size, measures_of(pipeline)));
  }
  finish(self, s, steps, kwargs);
}

void IdentifyBiasSourcesAuto::init(nb::handle self, IdentifySettings s, nb::kwargs kwargs) {
  IdentifyPipeline& pipeline = being_set_up<IdentifyBiasSourcesAuto>(self);
  set_fields(self, pipeline, s);
  nb::list steps;
  if (!common::py::truth(s.steps)) {
    // The measures go to the tree step by position, so their order here must follow its
    // constructor. The minimum cluster size, say 300, reaches this step and also serves as the
    // group threshold of the profiler and the protected statistics.
    steps.append(nb::type<GetTreeSegmentLabelStep>()(
        0.5, 0.2, 0.2, s.min_cluster_size, 5, pipeline.continuous_continuous_measure,
        pipeline.categorical_categorical_measure, pipeline.binary_continuous_measure,
        pipeline.categorical_continuous_measure));
    steps.append(fit_segment_step(self, pipeline, s));
    steps.append(nb::type<RankBiasedSegmentsStep>()(s.cutoff));
    steps.append(profiler_step(s.min_cluster_size));
    // With no measures passed, this step uses its own defaults; the pipeline's choices act through
    // the tree step above.
    steps.append(protected_stats_step(s.min_cluster_size, nb::dict()));
  }
  finish(self, s, steps, kwargs);
}

void run_identify(nb::handle self) {
  nb::object parent = Pipeline::parent(self);
  // The parent is consulted at run time, so a model it received after this pipeline was
  // constructed is the one used. Without a parent, or with one that has no model, the pipeline
  // keeps its own.
  if (!parent.is_none() && nb::hasattr(parent, "model")) {
    Pipeline::get(self, &Pipeline::log).attr("info")("Using parent model");
    nb::object model = model_of(parent);
    Pipeline::set(self, &Pipeline::model, model);
    // The steps took their model when they were constructed; without this loop they would go on
    // with the earlier one while the pipeline shows the parent's.
    for (nb::handle step : Pipeline::get(self, &Pipeline::steps)) {
      if (nb::hasattr(step, "model")) step.attr("model") = model;
    }
  }
  Pipeline::run(self);
}

nb::object identify_algorithm_class_name(nb::handle self) {
  nb::object parent = Pipeline::parent(self);
  return parent.is_none() ? nb::none() : nb::object(parent.attr("get_algorithm_class_name")());
}

nb::object identify_from_debias_pipeline(nb::handle cls, nb::handle debias_pipeline, nb::handle identify_model,
                                         nb::kwargs kwargs) {
  nb::object debias_store = store_of(debias_pipeline);
  // Index -1 picks the last of the repaired datasets.
  nb::object repaired = store_entry(debias_store, "repaired_datasets")[nb::int_(-1)];
  // The new store is built over the debiasing store, so earlier entries can still be read, while
  // the repaired data is set as `dataset` on the new store.
  nb::object store = store::py::new_store(debias_store);
  set_store_entry(store, "dataset", repaired);
  nb::object model = identify_model.is_none() ? default_model() : nb::borrow(identify_model);
  nb::dict named;
  // The parent is the pipeline that supplied the data, not the debiasing pipeline itself, whose
  // results come in through the store.
  named["pipeline"] = debias_pipeline.attr("data_pipeline");
  named["identify_model"] = model;
  named["store"] = store;
  return call_with_extras(cls, nb::tuple(), named, kwargs, "__init__");
}

void initialize_child(nb::handle self, nb::handle steps, nb::handle store, nb::handle parent, nb::kwargs kwargs,
                      std::initializer_list<const char*> tables) {
  // Each table gets a dict of its own; one shared dict would mix the entries of the different
  // tables.
  for (const char* entry : tables) store_default(store, entry, nb::dict());
  nb::dict named;
  named["steps"] = steps;
  named["store"] = store;
  named["parent_pipeline"] = parent;
  initialize_base(self, named, kwargs);
}

void initialize_over_parent(nb::handle self, nb::handle parent, nb::handle store, nb::handle steps, nb::kwargs kwargs) {
  // The store is chosen once, before the tables are prepared, so the tables and the base
  // initialization work on the same one.
  initialize_child(self, steps, chosen_store(store, parent), parent, kwargs,
                   {"computed_metrics", "protected_metrics", "diff_metrics"});
}

nb::object identify_debias_param(nb::handle self, nb::handle key) {
  // The None default covers the attribute lookup: a key that the bias parameters lack, unlike
  // `privileged`, gives None instead of an AttributeError.
  return nb::getattr(store_entry(Pipeline::get(self, &Pipeline::store), "bias_params"), key, nb::none());
}

}  // namespace pellar::core::pipelines::py
