/*
 * Registers the feature, target and concept drift pipelines with their calculation and test steps
 * in two Python modules. The calculation steps write measured drift into the pipeline's store, and
 * the three test step classes then share one C++ implementation, DriftTestStep, that compares
 * stored values with threshold intervals. Constructors differ mainly in argument order and keyword
 * names, which the lambdas map onto the order the C++ init functions expect. Each module also
 * exposes the registry of measures that belongs to it.
 */
#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"

namespace pellar::bindings::core_pipelines_drift_pipelines_bind {

namespace {

using namespace core::pipelines::py;

// Given to the classes as their public module. Feature and target drift share the first path
// because they are bound into the same module, while the concept drift classes use the second.
constexpr const char* kDriftPublic = "pellar_navlet.core.pipelines.identify_drift_pipeline";
constexpr const char* kConceptPublic = "pellar_navlet.core.pipelines.identify_concept_drift_pipeline";

// Binds one threshold test class. The feature and target tests have the same constructor signature
// and the same DriftTestStep code, so only the C++ type and the Python name vary between the two
// instantiations. A change here reaches both classes.
template <class T>
void bind_measure_test(nb::module_& module, const char* name, const char* public_module) {
  auto cls =
      step_class<T>(module, name, "Test the stored drift values against their threshold intervals.", public_module);
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<T> self, nb::object interval, nb::object lookup, nb::object ignore_upper,
         nb::object ignore_lower, nb::object measures) {
        // The callback receives the native object because DriftTestStep::init takes it along with
        // the Python handle. It is a generic lambda, so the same body works for whatever T is. Its
        // captures are references to this call's arguments, so it must not be kept beyond the
        // call.
        construct_native(self, [&](auto& native) {
          DriftTestStep::init(native, self.h, interval, lookup, ignore_upper, ignore_lower, measures);
        });
      },
      "threshold_interval"_a.none() = nb::make_tuple(0.5, 1.0), "threshold_lookup"_a.none() = nb::none(),
      "ignore_upper_threshold"_a.none() = false, "ignore_lower_threshold"_a.none() = false,
      "drift_measures"_a.none() = nb::none());
  // Execute is bound by hand here, passing the handles on to the shared DriftTestStep::run. Log
  // and pipeline are required but may be None, and additional keywords are accepted and ignored.
  cls.def(
      "execute",
      [](nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs) { DriftTestStep::run(self, log, pipeline); },
      "log"_a.none(), "pipeline"_a.none(), "kwargs"_a,
      "Add the segments, the issues outside their intervals and the aggregates to the pipeline.");
}

// Kept apart from the template above because the Python signature differs: the measures come
// third, under the keyword concept_drift_measures, and the ignore flags follow. A third positional
// argument therefore means measures here, but ignore_upper_threshold in the other two test
// classes.
void bind_concept_test(nb::module_& module) {
  auto cls = step_class<TestConceptDriftMeasureIssue>(module, "TestConceptDriftMeasureIssue",
                                                      "Test the stored concept drift against the threshold intervals.",
                                                      kConceptPublic);
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<TestConceptDriftMeasureIssue> self, nb::object interval, nb::object lookup,
         nb::object measures, nb::object ignore_upper, nb::object ignore_lower) {
        // Puts the arguments back into the order DriftTestStep::init expects, with both flags
        // ahead of the measures. All of them are nb::object, so the compiler would not notice two
        // that were swapped.
        construct_native(self, [&](auto& native) {
          DriftTestStep::init(native, self.h, interval, lookup, ignore_upper, ignore_lower, measures);
        });
      },
      "threshold_interval"_a.none() = nb::make_tuple(0.5, 1.0), "threshold_lookup"_a.none() = nb::none(),
      "concept_drift_measures"_a.none() = nb::none(), "ignore_upper_threshold"_a.none() = false,
      "ignore_lower_threshold"_a.none() = false);
  cls.def(
      "execute",
      [](nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs) { DriftTestStep::run(self, log, pipeline); },
      "log"_a.none(), "pipeline"_a.none(), "kwargs"_a,
      "Add the segments, the issues outside their intervals and the aggregates to the pipeline.");
}

void bind_drift_module(nb::module_& module) {
  module.doc() = "The feature and target drift pipelines and their steps.";
  // The same registry object as the measures module's, which a user may extend.
  module.attr("REGISTERED_DRIFT_MEASURES") = core::measures::py::drift_measures_registry();
  // Two separate Python classes come out of these calls, each with its own C++ type, so isinstance
  // checks can tell a feature test from a target test even though they run the same code.
  bind_measure_test<TestDriftMeasureIssue>(module, "TestDriftMeasureIssue", kDriftPublic);
  bind_measure_test<TestTargetDriftMeasureIssue>(module, "TestTargetDriftMeasureIssue", kDriftPublic);

  auto features = step_class<CalculateDriftMetricsStep>(module, "CalculateDriftMetricsStep",
                                                        "Step for calculating drift metrics", kDriftPublic);
  // The lambda's names parameter is the Python keyword features. Every argument defaults to None,
  // so the step can be created empty, and extra keywords travel on to init.
  features.def(
      "__init__",
      [](nb::pointer_and_handle<CalculateDriftMetricsStep> self, nb::object datasets, nb::object measures,
         nb::object names, nb::kwargs kwargs) {
        // The native object is not needed by this init, which works through the Python handle
        // alone, so the callback leaves its parameter unnamed. The calculation steps and pipelines
        // below follow the same pattern.
        construct_native(self,
                         [&](auto&) { CalculateDriftMetricsStep::init(self.h, datasets, measures, names, kwargs); });
      },
      "datasets"_a.none() = nb::none(), "drift_measures"_a.none() = nb::none(), "features"_a.none() = nb::none(),
      "kwargs"_a);
  def_execute(features, "Measure the drift of every common feature into the store's drift_measures.");

  auto target = step_class<CalculateTargetDriftMetricsStep>(module, "CalculateTargetDriftMetricsStep",
                                                            "Step for calculating target drift metrics", kDriftPublic);
  // Takes no feature selection, since this step measures only the target. A features keyword would
  // not be rejected by the signature but would land in kwargs and reach init that way.
  target.def(
      "__init__",
      [](nb::pointer_and_handle<CalculateTargetDriftMetricsStep> self, nb::object datasets, nb::object measures,
         nb::kwargs kwargs) {
        construct_native(self,
                         [&](auto&) { CalculateTargetDriftMetricsStep::init(self.h, datasets, measures, kwargs); });
      },
      "datasets"_a.none() = nb::none(), "drift_measures"_a.none() = nb::none(), "kwargs"_a);
  def_execute(target, "Measure the drift of the target into the store's target_drift_measure_values.");

  auto feature_pipeline = native_class<IdentifyFeatureDriftPipeline, Pipeline>(module, "IdentifyFeatureDriftPipeline",
                                                                               "The Feature Drift Pipeline");
  set_public_module(feature_pipeline, kDriftPublic);
  feature_pipeline.attr("TYPE") = "identify-feature-drift";
  // The pipeline takes the bounds as two separate values, threshold_lower and threshold_upper,
  // whereas the test step takes one interval tuple. Both bounds and both ignore flags default to
  // None rather than to numbers or False, so init can tell an omitted setting from an explicit one
  // only by that None.
  feature_pipeline
      .def(
          "__init__",
          [](nb::pointer_and_handle<IdentifyFeatureDriftPipeline> self, nb::object pipeline, nb::object datasets,
             nb::object measures, nb::object lower, nb::object upper, nb::object lookup, nb::object ignore_upper,
             nb::object ignore_lower, nb::object names, nb::object store, nb::object bins, nb::kwargs kwargs) {
            // The call must keep init's own order: ignore_upper precedes ignore_lower, and the
            // feature names come before store and bins.
            construct_native(self, [&](auto&) {
              IdentifyFeatureDriftPipeline::init(self.h, pipeline, datasets, measures, lower, upper, lookup,
                                                 ignore_upper, ignore_lower, names, store, bins, kwargs);
            });
          },
          "pipeline"_a.none() = nb::none(), "datasets"_a.none() = nb::none(), "drift_measures"_a.none() = nb::none(),
          "threshold_lower"_a.none() = nb::none(), "threshold_upper"_a.none() = nb::none(),
          "threshold_lookup"_a.none() = nb::none(), "ignore_upper"_a.none() = nb::none(),
          "ignore_lower"_a.none() = nb::none(), "features"_a.none() = nb::none(), "store"_a.none() = nb::none(),
          "number_of_bins"_a.none() = 10, "kwargs"_a)
      .def("init_steps", &IdentifyFeatureDriftPipeline::init_steps,
           "Build the calculation and test steps unless the pipeline has steps.");
  restorable_pipeline(feature_pipeline);

  auto target_pipeline = native_class<IdentifyTargetDriftPipeline, Pipeline>(module, "IdentifyTargetDriftPipeline",
                                                                             "The Target Drift Pipeline");
  set_public_module(target_pipeline, kDriftPublic);
  target_pipeline.attr("TYPE") = "identify-target-drift";
  // Same arguments as the feature pipeline except for features and number_of_bins. Those two names
  // are not part of this signature, so if a caller passes them they arrive in kwargs.
  target_pipeline
      .def(
          "__init__",
          [](nb::pointer_and_handle<IdentifyTargetDriftPipeline> self, nb::object pipeline, nb::object datasets,
             nb::object measures, nb::object lower, nb::object upper, nb::object lookup, nb::object ignore_upper,
             nb::object ignore_lower, nb::object store, nb::kwargs kwargs) {
            construct_native(self, [&](auto&) {
              IdentifyTargetDriftPipeline::init(self.h, pipeline, datasets, measures, lower, upper, lookup,
                                                ignore_upper, ignore_lower, store, kwargs);
            });
          },
          "pipeline"_a.none() = nb::none(), "datasets"_a.none() = nb::none(), "drift_measures"_a.none() = nb::none(),
          "threshold_lower"_a.none() = nb::none(), "threshold_upper"_a.none() = nb::none(),
          "threshold_lookup"_a.none() = nb::none(), "ignore_upper"_a.none() = nb::none(),
          "ignore_lower"_a.none() = nb::none(), "store"_a.none() = nb::none(), "kwargs"_a)
      .def("init_steps", &IdentifyTargetDriftPipeline::init_steps,
           "Build the calculation and test steps unless the pipeline has steps.");
  restorable_pipeline(target_pipeline);
}

// Fills the concept drift module. Its registry attribute has the same name as the one in the drift
// module but comes from a different function, so code must import it from the module whose
// measures it means.
void bind_concept_module(nb::module_& module) {
  module.doc() = "The concept drift pipeline and its steps.";
  // The same registry object as the measures module's, which a user may extend.
  module.attr("REGISTERED_DRIFT_MEASURES") = core::measures::py::concept_drift_measures_registry();
  bind_concept_test(module);

  auto calculate = step_class<CalculateConceptDriftMetricsStep>(
      module, "CalculateConceptDriftMetricsStep",
      "Step for calculating the concept drift of every feature from the conditional target distributions",
      kConceptPublic);
  // Significance thresholding is off by default and the bin count is 10, the same default as in
  // the two pipelines that take number_of_bins. Passing None is allowed for both and reaches init
  // unchanged.
  calculate.def(
      "__init__",
      [](nb::pointer_and_handle<CalculateConceptDriftMetricsStep> self, nb::object datasets, nb::object measures,
         nb::object significance, nb::object bins, nb::kwargs kwargs) {
        construct_native(self, [&](auto&) {
          CalculateConceptDriftMetricsStep::init(self.h, datasets, measures, significance, bins, kwargs);
        });
      },
      "datasets"_a.none() = nb::none(), "concept_drift_measures"_a.none() = nb::none(),
      "threshold_on_significance"_a.none() = false, "number_of_bins"_a.none() = 10, "kwargs"_a);
  def_execute(calculate, "Measure every feature's concept drift into the store's concept_drift_measure_values.");

  auto cls = native_class<IdentifyConceptDriftPipeline, Pipeline>(module, "IdentifyConceptDriftPipeline",
                                                                  "The Concept Drift Pipeline");
  set_public_module(cls, kConceptPublic);
  cls.attr("TYPE") = "identify-concept-drift";
  // The defaults are one-sided here: ignore_lower is True and ignore_upper is False, while the
  // feature and target pipelines leave both as None. The order differs as well, with store and
  // bins before the flags and lower before upper, so positional calls cannot be carried over from
  // one pipeline to another.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<IdentifyConceptDriftPipeline> self, nb::object pipeline, nb::object datasets,
            nb::object measures, nb::object lower, nb::object upper, nb::object lookup, nb::object store,
            nb::object bins, nb::object ignore_lower, nb::object ignore_upper, nb::kwargs kwargs) {
           construct_native(self, [&](auto&) {
             IdentifyConceptDriftPipeline::init(self.h, pipeline, datasets, measures, lower, upper, lookup, store, bins,
                                                ignore_lower, ignore_upper, kwargs);
           });
         },
         "pipeline"_a.none() = nb::none(), "datasets"_a.none() = nb::none(),
         "concept_drift_measures"_a.none() = nb::none(), "threshold_lower"_a.none() = nb::none(),
         "threshold_upper"_a.none() = nb::none(), "threshold_lookup"_a.none() = nb::none(),
         "store"_a.none() = nb::none(), "number_of_bins"_a.none() = 10, "ignore_lower"_a.none() = true,
         "ignore_upper"_a.none() = false, "kwargs"_a)
      .def("init_steps", &IdentifyConceptDriftPipeline::init_steps,
           "Build the calculation and test steps unless the pipeline has steps.");
  restorable_pipeline(cls);
}

}  // namespace

void bind_core_pipelines_drift(nb::module_& pipelines) {
  // Both modules are looked up before either is filled. If one is absent from the parent, the
  // lookup raises and neither is left half bound.
  nb::module_ drift = nb::borrow<nb::module_>(pipelines.attr("identify_drift_pipeline"));
  nb::module_ concept_drift = nb::borrow<nb::module_>(pipelines.attr("identify_concept_drift_pipeline"));
  bind_drift_module(drift);
  bind_concept_module(concept_drift);
}

}  // namespace pellar::bindings::core_pipelines_drift_pipelines_bind
