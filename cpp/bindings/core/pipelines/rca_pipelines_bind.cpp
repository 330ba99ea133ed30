/*
 * Binds the root-cause steps and pipelines, which look for data segments with drift or metric
 * issues, into three existing submodules, and adds a `pipeline_steps.utils` submodule with a
 * shared helper. A few templates cover all the classes: drift classes are told apart by an
 * `RcaFamily` value, metric classes by a compile-time bias flag. Each constructor first sets up
 * the native part and then passes its Python arguments to a shared init function; the pipelines
 * gather the step settings into one bundle before that. Base classes have to be bound before the
 * classes derived from them.
 */
#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/held_objects.hpp"
#include "core/datasets/py/distribution_utils.hpp"
#include "core/pipelines/py/rca_pipelines.hpp"
#include "core/pipelines/py/rca_step_arguments.hpp"

namespace pellar::bindings::core_pipelines_rca_pipelines_bind {

namespace {

using namespace core::pipelines::py;

// The last part of each path is the attribute name under which the binder borrows the matching
// native submodule, so the two have to change together.
constexpr const char* kDriftPublic = "pellar_navlet.core.pipelines.identify_rca_drift_pipeline";
constexpr const char* kConceptPublic = "pellar_navlet.core.pipelines.identify_rca_concept_drift_pipeline";
constexpr const char* kMetricPublic = "pellar_navlet.core.pipelines.identify_metric_issues_rca_pipeline";

// Serves the feature, target and concept steps. `family` is a run-time value that selects the
// constructor's signature and is handed on to `init` and `run`; it has to fit `T`, which the
// compiler does not check.
template <class T>
void bind_drift_step(nb::module_& module, const char* name, const char* public_module, RcaFamily family,
                     const char* doc) {
  nb::class_<T, Step> cls = native_class<T, Step>(module, name, doc);
  set_public_module(cls, public_module);
  // The target family has no `features` argument. Since the constructor takes `**kwargs`, a caller
  // who still passes `features` gets no TypeError here: the value travels to `init` inside
  // `kwargs`, while the `features` slot itself receives None.
  if (family == RcaFamily::kTarget) {
    // Annotations follow the order of the lambda's parameters. Those without `.none()`, such as
    // `max_tree_depth` or `threshold_lower`, refuse an explicit None before the body runs; those
    // with it let None through to `init`.
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<T> self, nb::object base, nb::object comparison, nb::object size, nb::object depth,
           nb::object lower, nb::object upper, nb::object lookup, nb::object ignore_upper, nb::object ignore_lower,
           nb::object encoders, nb::object measures, nb::object granular, nb::kwargs kwargs) {
          // Has to come before `init`, which receives only the Python handle. The object is named
          // so that it lives until the constructor returns or throws; an unnamed temporary would
          // be destroyed at the end of this statement.
          const NativeSetUp<T> set_up(self);
          RcaDriftStep::init(self.h, RcaFamily::kTarget, base, comparison, size, depth, lower, upper, lookup,
                             ignore_upper, ignore_lower, encoders, measures, nb::none(), granular, kwargs);
        },
        "base_dataset"_a.none(), "comparison_dataset"_a.none(), "min_segment_size"_a.none() = nb::none(),
        "max_tree_depth"_a = 5, "threshold_lower"_a = 0.5, "threshold_upper"_a = 1.0,
        "threshold_lookup"_a.none() = nb::none(), "ignore_upper"_a = false, "ignore_lower"_a = false,
        "encoders"_a.none() = nb::none(), "drift_measures_list"_a.none() = nb::none(), "find_most_granular"_a = false,
        "kwargs"_a);
  } else {
    // Shared by the feature and concept families, hence the captured `family`. `features` sits
    // before `find_most_granular`, which makes the latter the thirteenth positional argument here
    // and the twelfth for the target step.
    cls.def(
        "__init__",
        [family](nb::pointer_and_handle<T> self, nb::object base, nb::object comparison, nb::object size,
                 nb::object depth, nb::object lower, nb::object upper, nb::object lookup, nb::object ignore_upper,
                 nb::object ignore_lower, nb::object encoders, nb::object measures, nb::object features,
                 nb::object granular, nb::kwargs kwargs) {
          const NativeSetUp<T> set_up(self);
          RcaDriftStep::init(self.h, family, base, comparison, size, depth, lower, upper, lookup, ignore_upper,
                             ignore_lower, encoders, measures, features, granular, kwargs);
        },
        "base_dataset"_a.none(), "comparison_dataset"_a.none(), "min_segment_size"_a.none() = nb::none(),
        "max_tree_depth"_a = 5, "threshold_lower"_a = 0.5, "threshold_upper"_a = 1.0,
        "threshold_lookup"_a.none() = nb::none(), "ignore_upper"_a = false, "ignore_lower"_a = false,
        "encoders"_a.none() = nb::none(), "drift_measures_list"_a.none() = nb::none(), "features"_a.none() = nb::none(),
        "find_most_granular"_a = false, "kwargs"_a);
  }
  // The family comes from the closure and is not read from the object. A step restored from a
  // pickle, for which Python does not call `__init__`, therefore still runs with the right family.
  cls.def(
      "execute",
      [family](nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs) {
        RcaDriftStep::run(self, family, log, pipeline);
      },
      "log"_a.none(), "pipeline"_a.none(), "kwargs"_a,
      "Grow one tree per feature, measure and side, and record its segments and issues.");
  // Instantiated for each step class because restoring has to build a native `T`, and not just the
  // native part of its base.
  restorable_step(cls);
}

// Binds a pipeline around the step of the same family. The constructor splits its arguments in
// two: the step's settings go into the `named` dict, while `pipeline`, `store`, the segment size
// and the extra keywords are passed beside it.
template <class T>
void bind_drift_pipeline(nb::module_& module, const char* name, const char* public_module, const char* type,
                         RcaFamily family, const char* doc) {
  nb::class_<T, Pipeline> cls = native_class<T, Pipeline>(module, name, doc);
  set_public_module(cls, public_module);
  cls.attr("TYPE") = type;
  if (family == RcaFamily::kTarget) {
    // The defaults are not those of the step: `ignore_upper_threshold` is true here, while the
    // step's `ignore_upper` is false. A step created directly and a pipeline created without
    // arguments thus start from different settings, so check both when changing one.
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<T> self, nb::object pipeline, nb::object store, nb::object base,
           nb::object comparison, nb::object lower, nb::object upper, nb::object ignore_lower, nb::object ignore_upper,
           nb::object lookup, nb::object size, nb::object measures, nb::object encoders, nb::object granular,
           nb::kwargs kwargs) {
          const NativeSetUp<T> set_up(self);
          // The helper takes `ignore_upper` before `ignore_lower`, the reverse of this
          // constructor's order. Both are `nb::object`, so the compiler would not notice a swap.
          nb::dict named = drift_step_arguments(base, comparison, lower, upper, lookup, ignore_upper, ignore_lower,
                                                encoders, measures, granular);
          init_drift_rca_pipeline(self.h, RcaFamily::kTarget, pipeline, store, named, size, kwargs);
        },
        "pipeline"_a.none() = nb::none(), "store"_a.none() = nb::none(), "base_dataset"_a.none() = nb::none(),
        "comparison_dataset"_a.none() = nb::none(), "threshold_lower"_a = 0.5, "threshold_upper"_a = 1.0,
        "ignore_lower_threshold"_a = false, "ignore_upper_threshold"_a = true, "threshold_lookup"_a.none() = nb::none(),
        "min_segment_size"_a.none() = nb::none(), "drift_measures"_a.none() = nb::none(),
        "encoders"_a.none() = nb::none(), "find_most_granular"_a = false, "kwargs"_a);
  } else {
    // The positional order also differs from the step's: here it is measures, features, encoders,
    // and in the step encoders, measures, features. Code that forwards these arguments should do
    // so by name.
    cls.def(
        "__init__",
        [family](nb::pointer_and_handle<T> self, nb::object pipeline, nb::object store, nb::object base,
                 nb::object comparison, nb::object lower, nb::object upper, nb::object ignore_lower,
                 nb::object ignore_upper, nb::object lookup, nb::object size, nb::object measures, nb::object features,
                 nb::object encoders, nb::object granular, nb::kwargs kwargs) {
          const NativeSetUp<T> set_up(self);
          nb::dict named = drift_step_arguments(base, comparison, lower, upper, lookup, ignore_upper, ignore_lower,
                                                encoders, measures, granular);
          // Added by hand because `drift_step_arguments` has no parameter for it. The key is
          // present even when the caller gave no features, with None as its value; the target
          // branch does not add it.
          named["features"] = features;
          init_drift_rca_pipeline(self.h, family, pipeline, store, named, size, kwargs);
        },
        "pipeline"_a.none() = nb::none(), "store"_a.none() = nb::none(), "base_dataset"_a.none() = nb::none(),
        "comparison_dataset"_a.none() = nb::none(), "threshold_lower"_a = 0.5, "threshold_upper"_a = 1.0,
        "ignore_lower_threshold"_a = false, "ignore_upper_threshold"_a = true, "threshold_lookup"_a.none() = nb::none(),
        "min_segment_size"_a.none() = nb::none(), "drift_measures"_a.none() = nb::none(),
        "features"_a.none() = nb::none(), "encoders"_a.none() = nb::none(), "find_most_granular"_a = false, "kwargs"_a);
  }
  restorable_pipeline(cls);
}

// Adds the constructor and the pickle support to a class the caller has already created, so that
// each caller can choose the base. `Abstract` selects the constructor that lets the caller pick
// the metrics; `Bias` is read only when `Abstract` is false.
template <class T, class Base, bool Bias, bool Abstract>
void bind_metric_step(nb::class_<T, Base>& cls) {
  if constexpr (Abstract) {
    // The last parameter is unnamed, so extra keywords are accepted and dropped, whereas the drift
    // steps forward theirs to `init`.
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<T> self, nb::object model, nb::object dataset, nb::object bias_params,
           nb::object size, nb::object depth, nb::object lower, nb::object upper, nb::object lookup,
           nb::object ignore_upper, nb::object ignore_lower, nb::object encoders, nb::object filter, nb::object metrics,
           nb::object diff, nb::object granular, nb::object split_on, nb::kwargs) {
          const NativeSetUp<T> set_up(self);
          AbstractMetricsSegmentsStep::init(self.h, model, dataset, bias_params, size, depth, lower, upper, lookup,
                                            ignore_upper, ignore_lower, encoders, filter, metrics, diff, granular,
                                            split_on);
        },
        "model"_a.none(), "dataset"_a.none(), "bias_params"_a.none() = nb::none(),
        "min_segment_size"_a.none() = nb::none(), "max_tree_depth"_a = 5, "threshold_lower"_a = 0.5,
        "threshold_upper"_a = 1.0, "threshold_lookup"_a.none() = nb::none(), "ignore_upper"_a = false,
        "ignore_lower"_a = false, "encoders"_a.none() = nb::none(), "metric_filter"_a.none() = nb::none(),
        "metrics_list"_a.none() = nb::none(), "use_metric_diff"_a = false, "find_most_granular"_a = false,
        "split_on_features"_a.none() = nb::none(), "kwargs"_a);
  } else {
    // `metrics_list` and `use_metric_diff` are absent because `Bias` settles them. A caller who
    // passes either by keyword has it swallowed by the unnamed `kwargs`. `find_most_granular` is
    // the thirteenth positional argument here, a place that `metrics_list` holds in the other
    // constructor.
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<T> self, nb::object model, nb::object dataset, nb::object bias_params,
           nb::object size, nb::object depth, nb::object lower, nb::object upper, nb::object lookup,
           nb::object ignore_upper, nb::object ignore_lower, nb::object encoders, nb::object filter,
           nb::object granular, nb::object split_on, nb::kwargs) {
          const NativeSetUp<T> set_up(self);
          // The registry is fetched at each construction, not once while binding. For the accuracy
          // step this passes `metrics_registry(false)` and False as the metric-difference setting;
          // for the bias step, `metrics_registry(true)` and True.
          AbstractMetricsSegmentsStep::init(self.h, model, dataset, bias_params, size, depth, lower, upper, lookup,
                                            ignore_upper, ignore_lower, encoders, filter, metrics_registry(Bias),
                                            nb::bool_(Bias), granular, split_on);
        },
        "model"_a.none(), "dataset"_a.none(), "bias_params"_a.none() = nb::none(),
        "min_segment_size"_a.none() = nb::none(), "max_tree_depth"_a = 5, "threshold_lower"_a = 0.5,
        "threshold_upper"_a = 1.0, "threshold_lookup"_a.none() = nb::none(), "ignore_upper"_a = false,
        "ignore_lower"_a = false, "encoders"_a.none() = nb::none(), "metric_filter"_a.none() = nb::none(),
        "find_most_granular"_a = false, "split_on_features"_a.none() = nb::none(), "kwargs"_a);
  }
  // The base is deduced from the class type: for the accuracy and bias steps it is
  // `AbstractMetricsSegmentsStep`, for the abstract step it is `Step`. `restore_fields` receives
  // that base along with `T`.
  restorable_step(cls);
}

// Both metric pipelines share one signature, so `Bias` changes nothing for the Python caller and
// only reaches `init_metric_rca_pipeline`.
template <class T, bool Bias>
void bind_metric_pipeline(nb::module_& module, const char* name, const char* type, const char* doc) {
  nb::class_<T, Pipeline> cls = native_class<T, Pipeline>(module, name, doc);
  set_public_module(cls, kMetricPublic);
  cls.attr("TYPE") = type;
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<T> self, nb::object pipeline, nb::object model, nb::object store, nb::object dataset,
         nb::object bias_params, nb::object lower, nb::object upper, nb::object ignore_lower, nb::object ignore_upper,
         nb::object lookup, nb::object size, nb::object encoders, nb::object filter, nb::object granular,
         nb::object split_on, nb::kwargs kwargs) {
        const NativeSetUp<T> set_up(self);
        // The step settings are bundled in the call itself, again with `ignore_upper` ahead of
        // `ignore_lower`. Unlike the metric steps, the pipeline forwards its extra keywords
        // instead of dropping them.
        init_metric_rca_pipeline(self.h, Bias, pipeline, model, store, dataset, bias_params,
                                 metric_step_arguments(lower, upper, lookup, ignore_upper, ignore_lower, encoders,
                                                       filter, granular, split_on),
                                 size, kwargs);
      },
      "pipeline"_a.none() = nb::none(), "model"_a.none() = nb::none(), "store"_a.none() = nb::none(),
      "dataset"_a.none() = nb::none(), "bias_params"_a.none() = nb::none(), "threshold_lower"_a = 0.5,
      "threshold_upper"_a = 1.0, "ignore_lower_threshold"_a = false, "ignore_upper_threshold"_a = true,
      "threshold_lookup"_a.none() = nb::none(), "min_segment_size"_a.none() = nb::none(),
      "encoders"_a.none() = nb::none(), "metric_filter"_a.none() = nb::none(), "find_most_granular"_a = false,
      "split_on_features"_a.none() = nb::none(), "kwargs"_a);
  restorable_pipeline(cls);
}

}  // namespace

// Expects `Step`, `Pipeline` and the three `identify_...` submodules to exist already. Only
// `pipeline_steps` and its `utils` are requested through `def_submodule`; the others are borrowed,
// and a missing one raises at the attribute read.
void bind_core_pipelines_rca(nb::module_& pipelines) {
  nb::module_ steps_package = def_submodule(pipelines, "pipeline_steps");
  steps_package.doc() = "Helpers shared by the pipelines' steps.";
  nb::module_ utils = def_submodule(steps_package, "utils");
  utils.doc() = "Helpers of the root-cause segment steps.";
  // The annotated names are the keywords Python callers use, so the spelling of each one,
  // `athreshold_interval` included, is part of the interface. The first seven arguments are
  // required; the last four default to None.
  utils.def("update_segments", &update_segments, "segment_masks"_a, "segment_business_rules"_a, "all_segments"_a,
            "critical_segments"_a, "pipeline"_a, "issue_name"_a, "athreshold_interval"_a,
            "feature"_a.none() = nb::none(), "metric"_a.none() = nb::none(), "measure"_a.none() = nb::none(),
            "issue_aggregate"_a.none() = nb::none(),
            " Helper function to update segments and issues for RCA pipeline steps.");

  nb::module_ drift = nb::borrow<nb::module_>(pipelines.attr("identify_rca_drift_pipeline"));
  // The family is stated separately for the step and for its pipeline, and the two must agree: it
  // decides both whether a `features` argument exists and which family the native code is told to
  // handle.
  bind_drift_step<RCAFeatureDriftSegmentsStep>(drift, "RCAFeatureDriftSegmentsStep", kDriftPublic, RcaFamily::kFeature,
                                               "Find the segments where a feature drifts.");
  bind_drift_step<RCATargetDriftSegmentsStep>(drift, "RCATargetDriftSegmentsStep", kDriftPublic, RcaFamily::kTarget,
                                              "Find the segments where the target drifts.");
  bind_drift_pipeline<IdentifyFeatureDriftIssuesRCA>(
      drift, "IdentifyFeatureDriftIssuesRCA", kDriftPublic, "identify-feature-drift", RcaFamily::kFeature,
      "Pipeline automatically finds segments in the data where there is feature drift");
  bind_drift_pipeline<IdentifyTargetDriftIssuesRCA>(drift, "IdentifyTargetDriftIssuesRCA", kDriftPublic,
                                                    "identify-target-drift", RcaFamily::kTarget,
                                                    "Pipeline automatically finds segments in the data where there "
                                                    "is target drift");
  // The function is not bound a second time here. The attribute is set to what `held_object`
  // returns for a key owned by the datasets code, and that lookup happens once, while the module
  // is being bound.
  drift.attr("calculate_breakpoints") = common::py::held_object(core::datasets::py::kHistogramBreakpointsKey);

  // Concept drift lives in its own submodule but goes through the same templates. As it is not the
  // target family, its step and pipeline get the constructors with `features`.
  nb::module_ concept_module = nb::borrow<nb::module_>(pipelines.attr("identify_rca_concept_drift_pipeline"));
  bind_drift_step<RCAConceptDriftSegmentsStep>(concept_module, "RCAConceptDriftSegmentsStep", kConceptPublic,
                                               RcaFamily::kConcept,
                                               "Find the segments where a feature's relation to the target drifts.");
  bind_drift_pipeline<IdentifyConceptDriftIssuesRCA>(
      concept_module, "IdentifyConceptDriftIssuesRCA", kConceptPublic, "identify-concept-drift", RcaFamily::kConcept,
      "Pipeline automatically finds segments in the data where there is concept drift");

  nb::module_ metric = nb::borrow<nb::module_>(pipelines.attr("identify_metric_issues_rca_pipeline"));
  // Bound ahead of the accuracy and bias steps because they name it as their base, and nanobind
  // rejects a base class it has not registered yet.
  auto abstract = native_class<AbstractMetricsSegmentsStep, Step>(
      metric, "AbstractMetricsSegmentsStep", "Find the segments where a model metric crosses a threshold.");
  set_public_module(abstract, kMetricPublic);
  // The template arguments repeat the class's base because the parameter type is `nb::class_<T,
  // Base>&`. The `false` for `Bias` has no effect here, since `Abstract` is true.
  bind_metric_step<AbstractMetricsSegmentsStep, Step, false, true>(abstract);
  // Defined once, on the abstract class. The accuracy and bias steps inherit it through Python, so
  // what sets them apart has to come from the values `init` was given.
  abstract.def(
      "execute",
      [](nb::handle self, nb::handle log, nb::handle pipeline) {
        AbstractMetricsSegmentsStep::run(self, log, pipeline);
      },
      "log"_a.none(), "pipeline"_a.none(), "Grow one tree per metric and side, and record its segments and issues.");
  auto accuracy = native_class<AccuracyMetricsSegmentsStep, AbstractMetricsSegmentsStep>(
      metric, "AccuracyMetricsSegmentsStep", "Step for finding segments with low accuracy metric values");
  set_public_module(accuracy, kMetricPublic);
  bind_metric_step<AccuracyMetricsSegmentsStep, AbstractMetricsSegmentsStep, false, false>(accuracy);
  auto bias = native_class<BiasMetricsSegmentsStep, AbstractMetricsSegmentsStep>(
      metric, "BiasMetricsSegmentsStep", "Step for finding segments with low bias metric values");
  set_public_module(bias, kMetricPublic);
  bind_metric_step<BiasMetricsSegmentsStep, AbstractMetricsSegmentsStep, true, false>(bias);
  // The flag and the `TYPE` string are independent arguments, and nothing checks that they match:
  // false belongs with the accuracy string, true with the bias one.
  bind_metric_pipeline<IdentifyAccuracyMetricIssuesRCA, false>(
      metric, "IdentifyAccuracyMetricIssuesRCA", "accuracy-metrics-issue",
      "Pipeline automatically finds segments in the data where an accuracy metric crosses its threshold");
  bind_metric_pipeline<IdentifyBiasMetricIssuesRCA, true>(
      metric, "IdentifyBiasMetricIssuesRCA", "bias-metrics-issue",
      "Pipeline automatically finds segments in the data where a bias metric crosses its threshold");
}

}  // namespace pellar::bindings::core_pipelines_rca_pipelines_bind
