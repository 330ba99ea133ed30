/*
 * Registers the exploratory bias analysis and the protected-attribute inference, each as a step
 * plus a pipeline, together with the Hellinger distance functions. The distance functions are
 * bound first and two of them are also stored under C++ keys as Python objects. The EDA step grows
 * its tree with a distance metric that falls back to a SciPy test, while the inference pipeline
 * extends the data pipeline by putting its own step ahead of the inherited ones. Target modules
 * must already exist on the parent.
 */
#include <cmath>

#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/measures/hellinger.hpp"
#include "core/pipelines/py/eda_hellinger.hpp"
#include "core/pipelines/py/eda_pipeline.hpp"
#include "core/pipelines/py/infer_protected_pipeline.hpp"

namespace pellar::bindings::core_pipelines_eda_pipelines_bind {

namespace {

using namespace core::pipelines::py;

constexpr const char* kEdaPublic = "pellar_navlet.core.pipelines.eda_pipeline";
constexpr const char* kInferPublic = "pellar_navlet.core.pipelines.infer_protected_pipeline";

// Defines the functions on the module and then holds two of them. The order matters: hold_object
// is given the attributes just created, so these lookups would fail if they came before the
// matching def calls.
void bind_hellinger(nb::module_& module) {
  module.attr("_SQRT2") = std::sqrt(2.0);
  // Works on value frequencies, not on raw counts or sample order. For example, samples 0, 0, 1, 1
  // and 0, 1 both have frequencies of one half, so their distance is 0, while samples with no
  // value in common are at distance 1.
  module.def("calculate_hellinger_distance", &calculate_hellinger_distance, "dist1"_a, "dist2"_a,
             "The Hellinger distance of the two samples' value frequencies, 0 to 1.");
  // With a parent of 500 values and a second sample of 80, each random subset has 80 values and
  // the result holds 1000 distances by default. The statistic is a parameter, so callers can
  // supply a function other than the Hellinger distance.
  module.def("calculate_subset_distance_dist", &calculate_subset_distance_dist, "parent_dist"_a, "dist2"_a,
             "distance_statistic"_a, "num_samples"_a = 1000,
             "The distances from parent_dist of num_samples random subsets of it as long as the shorter sample.");
  // The second number works like a p-value: if 30 of the 1000 subsets are at least as far from
  // dist1 as the measured distance, it is 0.03. Because the subsets are random, it can vary
  // between calls unless the random state is fixed.
  module.def("hellinger_distance", &hellinger_distance, "dist1"_a, "dist2"_a,
             "(Hellinger distance, share of 1000 random subsets of dist1 at least as far from it).");
  common::py::hold_object(kHellingerStatisticKey, module.attr("calculate_hellinger_distance"));
  common::py::hold_object(core::measures::kHellingerDistanceKey, module.attr("hellinger_distance"));
}

}  // namespace

void bind_core_pipelines_eda(nb::module_& pipelines) {
  nb::module_ eda = nb::borrow<nb::module_>(pipelines.attr("eda_pipeline"));
  bind_hellinger(eda);
  auto eda_step =
      step_class<GetEDASegmentsStep>(eda, "GetEDASegmentsStep", "Step for finding EDA clusters", kEdaPublic);
  // The last three arguments lack none(), so nanobind refuses an explicit None for them, while the
  // first two accept it.
  eda_step.def(
      "__init__",
      [](nb::pointer_and_handle<GetEDASegmentsStep> self, nb::object sensitive_features, nb::object distance_metric,
         nb::object significance_threshold, nb::object min_samples, nb::object simplify_segments) {
        const NativeSetUp<GetEDASegmentsStep> set_up(self);
        // The default test is looked up when a step is constructed, not while the module is being
        // bound, so a failing SciPy import shows up here and only when no metric was given.
        if (distance_metric.is_none()) distance_metric = common::py::cached_module("scipy.stats").attr("ks_2samp");
        // The braces fill the options by position, so their order must match the type that init
        // takes.
        GetEDASegmentsStep::init(
            self.h, {sensitive_features, distance_metric, significance_threshold, min_samples, simplify_segments});
      },
      "sensitive_features"_a.none() = nb::none(), "distance_metric"_a.none() = nb::none(),
      "significance_threshold"_a = 0.05, "min_samples"_a = 1, "simplify_segments"_a = true);
  def_execute(eda_step, "Grow the EDA tree over the sensitive features and store its demographic summary.");

  auto eda_pipeline = native_class<BiasEDAPipeline, Pipeline>(eda, "BiasEDAPipeline",
                                                              "The Bias Exploratory Data Analysis (EDA) Pipeline");
  set_public_module(eda_pipeline, kEdaPublic);
  eda_pipeline.attr("TYPE") = "EDA";
  eda_pipeline
      .def(
          "__init__",
          [](nb::pointer_and_handle<BiasEDAPipeline> self, nb::object dataset, nb::object store,
             nb::object sensitive_features, nb::object distance_metric, nb::object significance_threshold,
             nb::object min_samples, nb::object simplify_segments, nb::object random_seed, nb::kwargs extras) {
            const NativeSetUp<BiasEDAPipeline> set_up(self);
            // A distance_metric of None is handed on as it is; this constructor does not
            // substitute the SciPy test itself. The five analysis options are grouped in the same
            // order as for the step, with the seed passed separately.
            BiasEDAPipeline::init(
                self.h, dataset, store,
                {sensitive_features, distance_metric, significance_threshold, min_samples, simplify_segments},
                random_seed, extras);
          },
          "dataset"_a.none() = nb::none(), "store"_a.none() = nb::none(), "sensitive_features"_a.none() = nb::none(),
          "distance_metric"_a.none() = nb::none(), "significance_threshold"_a = 0.05, "min_samples"_a = 1,
          "simplify_segments"_a = true, "random_seed"_a = 13, "kwargs"_a)
      .def("init_steps", &BiasEDAPipeline::init_steps, "One step that finds the EDA segments.")
      .def("get_EDA_summary", &BiasEDAPipeline::get_EDA_summary, "A copy of the stored EDA summary.");
  restorable_pipeline(eda_pipeline);

  nb::module_ module = nb::borrow<nb::module_>(pipelines.attr("infer_protected_pipeline"));
  auto step = step_class<ProtectedInferenceStep>(module, "ProtectedInferenceStep",
                                                 "Infer a protected attribute from a linked feature", kInferPublic);
  // The two priors default to 0.5 each, which treats both classes as equally likely before the
  // linked feature is considered. The privileged class defaults to 0.
  step.def(
      "__init__",
      [](nb::pointer_and_handle<ProtectedInferenceStep> self, nb::object inferred_feature, nb::object linked_feature,
         nb::object feature_prob_lookup, nb::object feature_key, nb::object class0_prior, nb::object class1_prior,
         nb::object privileged_class) {
        const NativeSetUp<ProtectedInferenceStep> set_up(self);
        ProtectedInferenceStep::init(self.h, inferred_feature, linked_feature, feature_prob_lookup, feature_key,
                                     class0_prior, class1_prior, privileged_class);
      },
      "inferred_feature"_a.none() = nb::none(), "linked_feature"_a.none() = nb::none(),
      "feature_prob_lookup"_a.none() = nb::none(), "feature_key"_a.none() = nb::none(), "class0_prior"_a.none() = 0.5,
      "class1_prior"_a.none() = 0.5, "privileged_class"_a.none() = 0);
  def_execute(step, "Write the inferred classes into the dataset's protected columns and store new bias parameters.");

  // DataPipeline is the base here, unlike the other pipelines bound in this function, because the
  // inherited data steps run after the inference step.
  auto pipeline =
      native_class<InferProtectedDataPipeline, DataPipeline>(module, "InferProtectedDataPipeline", "The Data Pipeline");
  set_public_module(pipeline, kInferPublic);
  pipeline.attr("TYPE") = "infer-protected";
  // The default dict for feature_prob_lookup is created once, at binding time, and is the object
  // passed whenever the argument is omitted; the step itself defaults to None. Class priors are
  // not named in this signature, so a caller's values for them arrive in the extra keywords.
  pipeline
      .def(
          "__init__",
          [](nb::pointer_and_handle<InferProtectedDataPipeline> self, nb::object dataset, nb::object encoder,
             nb::object bias_params, nb::object model, nb::object metrics, nb::object store, nb::object steps,
             nb::object infer_feature, nb::object linked_feature, nb::object data_key_column,
             nb::object feature_prob_lookup, nb::object privileged_class, nb::kwargs extras) {
            const NativeSetUp<InferProtectedDataPipeline> set_up(self);
            InferProtectedDataPipeline::init(self.h, dataset, encoder, bias_params, model, metrics, store, steps,
                                             infer_feature, linked_feature, data_key_column, feature_prob_lookup,
                                             privileged_class, extras);
          },
          "dataset"_a.none() = nb::none(), "encoder"_a.none() = nb::none(), "bias_params"_a.none() = nb::none(),
          "model"_a.none() = nb::none(), "metrics"_a.none() = nb::none(), "store"_a.none() = nb::none(),
          "steps"_a.none() = nb::none(), "infer_feature"_a.none() = nb::none(), "linked_feature"_a.none() = nb::none(),
          "data_key_column"_a.none() = nb::none(), "feature_prob_lookup"_a.none() = nb::dict(),
          "privileged_class"_a.none() = 0, "kwargs"_a)
      .def("init_steps", &InferProtectedDataPipeline::init_steps,
           "The inference step, then the data pipeline's steps, unless stages were given.");
  restorable_pipeline(pipeline);
}

}  // namespace pellar::bindings::core_pipelines_eda_pipelines_bind
