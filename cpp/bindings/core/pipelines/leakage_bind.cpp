/*
 * Binds the leakage steps and pipelines to Python, in a plain family driven by one metric and a
 * custom family with one measure per pairing of column kinds. Templates hold the constructor and
 * method definitions that classes share, and the classes differ by strings, flags and constants
 * passed in. The pipelines' getters read results from the Python object's store attribute, so they
 * show what the steps have left there at the time of the call.
 */
#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "core/pipelines/py/identify_pipelines.hpp"
#include "core/pipelines/py/leakage_pipelines.hpp"
#include "core/pipelines/py/leakage_steps.hpp"

namespace pellar::bindings::core_pipelines_leakage_bind {

namespace {

using namespace core::pipelines::py;

// Steps of the plain family are published under the first path and those of the custom family
// under the second, although both families are bound from here.
constexpr const char* kSteps = "pellar_navlet.core.pipelines.steps";
constexpr const char* kLeakageSteps = "pellar_navlet.core.pipelines.pipeline_steps.leakage_steps";

// T supplies static init and run functions with matching signatures, so the target and demographic
// steps get the same Python interface and the same defaults of 0.9 and 1000.
template <class T>
void bind_metric_step(nb::module_& steps, const char* name, const char* doc) {
  auto cls = step_class<T>(steps, name, doc, kSteps);
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<T> self, nb::object metric, nb::object issue_threshold, nb::object group_threshold) {
        const NativeSetUp<T> set_up(self);
        T::init(self.h, metric, issue_threshold, group_threshold);
      },
      "issue_metric"_a.none() = nb::none(), "issue_threshold"_a.none() = 0.9, "group_threshold"_a.none() = 1000);
  cls.def(
      "execute", [](nb::handle self, nb::handle log, nb::handle pipeline) { T::run(self, log, pipeline); },
      "log"_a.none(), "pipeline"_a.none(), "Score every feature against the reference column in every segment.");
}

// The constructor every custom-measure step shares: its four measures and two thresholds.
template <class T, class... Base>
void def_custom_init(nb::class_<T, Base...>& cls) {
  // The guard is opened for the concrete T, but init is the one on the abstract step, so the base
  // and both subclasses are set up by the same code. The parameter pack lets this accept a class
  // binding with or without a native base.
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<T> self, nb::object cont_cont, nb::object cat_cat, nb::object cat_cont,
         nb::object binary_cont, nb::object issue_threshold, nb::object group_threshold) {
        const NativeSetUp<T> set_up(self);
        AbstractCustomMetricLeakageStep::init(self.h, cont_cont, cat_cat, cat_cont, binary_cont, issue_threshold,
                                              group_threshold);
      },
      "cont_cont_measure"_a.none() = nb::none(), "cat_cat_measure"_a.none() = nb::none(),
      "cat_cont_measure"_a.none() = nb::none(), "binary_cont_measure"_a.none() = nb::none(),
      "issue_threshold"_a.none() = 0.9, "group_threshold"_a.none() = 1000);
}

template <class T>
void bind_custom_step(nb::module_& module, const char* name, const char* doc, const LeakageReference& reference) {
  // The flag is copied to a local so that the lambdas below capture a bool by value, not the
  // reference parameter, which ends with this call.
  const bool demographic = reference.demographic;
  auto cls = step_class<T, AbstractCustomMetricLeakageStep>(module, name, doc, kLeakageSteps);
  // This makes a method that ignores self and returns a fixed string. It captures the pointer and
  // not the text, so the strings in the reference must live as long as the bound class.
  auto constant = [](const char* value) { return [value](nb::handle) { return nb::str(value); }; };
  def_custom_init(cls);
  // These six definitions replace the base's hooks for T. No execute is bound here, so Python
  // finds the base's one by inheritance, and the demographic flag decides how the last three hooks
  // answer.
  cls.def("get_step_name", constant(reference.step))
      .def("get_step_tag", constant(reference.tag))
      .def("get_issue_name", constant(reference.issue))
      .def(
          "verify_dataset",
          [demographic](nb::handle, nb::handle pipeline) { return leakage_verify_dataset(demographic, pipeline); },
          "pipeline"_a.none())
      .def(
          "get_data",
          [demographic](nb::handle, nb::handle adataset) { return leakage_get_data(demographic, adataset); },
          "adataset"_a.none())
      .def(
          "is_target_binary",
          [demographic](nb::handle, nb::handle dataset) { return leakage_is_target_binary(demographic, dataset); },
          "dataset"_a.none());
}

void bind_custom_steps(nb::module_& pipelines) {
  // The parent package pipeline_steps must already be an attribute of pipelines, while its
  // leakage_steps submodule is created here.
  nb::module_ package = nb::borrow<nb::module_>(pipelines.attr("pipeline_steps"));
  nb::module_ module = package.def_submodule("leakage_steps");
  module.doc() = "Leakage steps with correlation measures chosen by the kinds of the columns compared.";
  module.attr("LeakageIssueParams") = leakage_issue_params_type();
  // The abstract base is bound before its two subclasses because nanobind needs a native base to
  // be registered first.
  auto base = step_class<AbstractCustomMetricLeakageStep>(
      module, "AbstractCustomMetricLeakageStep",
      "A leakage step whose measure is chosen per feature; subclasses answer the hooks.", kLeakageSteps);
  def_custom_init(base);
  // The base gives every hook a neutral body: get_data answers None, is_target_binary answers
  // False, and verify_dataset checks that the store has a dataset. A Python subclass can reach
  // these bodies through super().
  base.def("get_step_name", [](nb::handle) { return nb::str("CustomMetricStep"); })
      .def("get_step_tag", [](nb::handle) { return nb::str("Identify Data Leakage - Unknown leakage"); })
      .def(
          "verify_dataset",
          [](nb::handle, nb::handle pipeline) { return AbstractCustomMetricLeakageStep::store_has_dataset(pipeline); },
          "pipeline"_a.none())
      .def("get_issue_name", [](nb::handle) { return nb::str("leakage"); })
      .def(
          "get_data", [](nb::handle, nb::handle) { return nb::none(); }, "adataset"_a.none())
      .def(
          "is_target_binary", [](nb::handle, nb::handle) { return false; }, "dataset"_a.none())
      .def(
          "execute",
          [](nb::handle self, nb::handle log, nb::handle pipeline) {
            // The Python object itself is passed on, not a native pointer, so methods overridden
            // in a Python subclass can be found by attribute lookup.
            AbstractCustomMetricLeakageStep::run(self, log, pipeline);
          },
          "log"_a.none(), "pipeline"_a.none(), "Score every segment and feature with the measure its kinds call for.");
  // The names listed are the six hooks that bind_custom_step defines for the concrete steps. A new
  // hook needs a body on the base, an entry here and a definition in bind_custom_step, or the
  // concrete steps would lack an answer of their own.
  common::py::declare_abstract(
      base, {"get_step_name", "get_step_tag", "verify_dataset", "get_issue_name", "get_data", "is_target_binary"});
  bind_custom_step<TargetCustomMetricLeakageStep>(module, "TargetCustomMetricLeakageStep",
                                                  "Target leakage into the features, with measures chosen per feature.",
                                                  kTargetLeakage);
  bind_custom_step<DemographicCustomMetricLeakageStep>(
      module, "DemographicCustomMetricLeakageStep",
      "Features highly correlated to the demographic feature, with measures chosen per feature.", kDemographicLeakage);
}

// All four leakage pipelines end their binding with this call, which adds the type tag and the
// getters they share. The getters return the store's own attributes without computing anything, so
// a missing attribute surfaces as AttributeError.
template <class T>
void bind_leakage_common(nb::class_<T, Pipeline>& cls, const char* type) {
  cls.attr("TYPE") = type;
  cls.def("get_debias_params_by_key", &identify_debias_param, "key"_a.none())
      .def("get_debias_params_all",
           [](nb::handle self) -> nb::object { return self.attr("store").attr("bias_params"); })
      .def("get_profile",
           [](nb::handle self) -> nb::object { return self.attr("store").attr("profiler_dataframe_top5"); })
      .def("get_dataset", [](nb::handle self) -> nb::object { return self.attr("store").attr("dataset"); })
      .def("get_issues", [](nb::handle self) -> nb::object { return self.attr("store").attr("issues_summary"); });
  restorable_pipeline(cls);
}

// The two custom pipelines share this binding and differ in two names besides their own: the
// Python keyword for the threshold and the store attribute that get_issues_all returns. Both names
// are passed as string literals, so the pointer captured by the lambda stays valid.
template <class T>
void bind_custom_pipeline(nb::module_& module, const char* name, const char* threshold_name, const char* data_entry,
                          const char* doc) {
  auto cls = native_class<T, Pipeline>(module, name, doc);
  set_public_module(cls, "pellar_navlet.core.pipelines.identify_pipeline");
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<T> self, nb::object pipeline, nb::object nr_groups, nb::object labels,
         nb::object group_def, nb::object steps, nb::object store, nb::object cont_cont, nb::object cat_cat,
         nb::object cat_cont, nb::object binary_cont, nb::object seed, nb::object threshold, nb::object group,
         nb::kwargs kwargs) {
        const NativeSetUp<T> set_up(self);
        // The thirteen values are placed by position and share one type, so a swapped pair would
        // compile unnoticed. The parameters, this list and the argument names below must be kept
        // in step.
        CustomLeakageSettings s{pipeline, nr_groups, labels,      group_def, steps,     store, cont_cont,
                                cat_cat,  cat_cont,  binary_cont, seed,      threshold, group};
        T::init(self.h, s, kwargs);
      },
      "pipeline"_a.none() = nb::none(), "nr_groups"_a.none() = nb::none(), "cluster_labels"_a.none() = nb::none(),
      "group_def"_a.none() = nb::none(), "steps"_a.none() = nb::none(), "store"_a.none() = nb::none(),
      "cont_cont_measure"_a.none() = nb::none(), "cat_cat_measure"_a.none() = nb::none(),
      "cat_cont_measure"_a.none() = nb::none(), "binary_cont_measure"_a.none() = nb::none(), "random_seed"_a.none() = 4,
      nb::arg(threshold_name).none() = 0.9, "group_threshold"_a.none() = 1000, "kwargs"_a);
  // Binding run and save_segments on the class hides any methods of the same names on Pipeline.
  // The store attribute named by data_entry is looked up at each call, not when the pipeline is
  // built.
  cls.def("run", &run_leakage, "Run the steps, then record one segment per segment label.")
      .def("save_segments", &save_leakage_segments, "Record one segment per segment label.")
      .def("get_issues_all",
           [data_entry](nb::handle self) -> nb::object { return self.attr("store").attr(data_entry); });
  // The tag is the same as that of IdentifyLeakagePipeline, so TYPE alone doesn't tell the three
  // classes apart.
  bind_leakage_common(cls, "identify-feature-leak");
}

void bind_leakage_pipelines(nb::module_& pipelines) {
  // This module, like the automatic one further down, is fetched from the parent and must exist
  // before this function runs.
  nb::module_ plain = nb::borrow<nb::module_>(pipelines.attr("identify_pipeline"));
  // The threshold keyword is issue_threshold here and leak_threshold for the target pipeline. Both
  // land in the same parameter, with a default of 0.9. The other pipeline's keyword isn't rejected
  // but goes into kwargs, so leak_threshold=0.8 given here leaves the named threshold at 0.9.
  bind_custom_pipeline<IdentifyDemographicLeakagePipeline>(
      plain, "IdentifyDemographicLeakagePipeline", "issue_threshold", "demographic_leakage_data",
      "Evaluate the training dataset for features highly correlated to the demographic feature.");

  auto leak = native_class<IdentifyLeakagePipeline, Pipeline>(
      plain, "IdentifyLeakagePipeline",
      "Evaluate the training dataset for target leakage and demographic leakage into the features used by the model.");
  set_public_module(leak, "pellar_navlet.core.pipelines.identify_pipeline");
  // A single issue_metric takes the place of the four measures of the custom pipelines; the
  // grouping arguments and the numeric defaults are the same.
  leak.def(
      "__init__",
      [](nb::pointer_and_handle<IdentifyLeakagePipeline> self, nb::object pipeline, nb::object nr_groups,
         nb::object labels, nb::object group_def, nb::object steps, nb::object store, nb::object metric,
         nb::object seed, nb::object threshold, nb::object group, nb::kwargs kwargs) {
        const NativeSetUp<IdentifyLeakagePipeline> set_up(self);
        IdentifyLeakagePipeline::init(self.h, pipeline, nr_groups, labels, group_def, steps, store, metric, seed,
                                      threshold, group, kwargs);
      },
      "pipeline"_a.none() = nb::none(), "nr_groups"_a.none() = nb::none(), "cluster_labels"_a.none() = nb::none(),
      "group_def"_a.none() = nb::none(), "steps"_a.none() = nb::none(), "store"_a.none() = nb::none(),
      "issue_metric"_a.none() = nb::none(), "random_seed"_a.none() = 4, "issue_threshold"_a.none() = 0.9,
      "group_threshold"_a.none() = 1000, "kwargs"_a);
  leak.def("run", &run_leakage, "Run the steps, then record one segment per segment label.")
      .def("save_segments", &save_leakage_segments, "Record one segment per segment label.")
      .def("get_issues_all", &leakage_issues_pair, "The target and the demographic leakage rows.");
  bind_leakage_common(leak, "identify-feature-leak");

  bind_custom_pipeline<IdentifyTargetLeakagePipeline>(
      plain, "IdentifyTargetLeakagePipeline", "leak_threshold", "target_leakage_data",
      "Evaluate the training dataset for target leakage into the features used by the model.");

  nb::module_ automatic = nb::borrow<nb::module_>(pipelines.attr("identify_pipeline_auto"));
  auto auto_cls = native_class<IdentifyFeatureLeakPipelineAuto, Pipeline>(
      automatic, "IdentifyFeatureLeakPipelineAuto",
      "Evaluate the training dataset for target leakage and demographic leakage into the features used by the "
      "model, with the data segmented automatically by tree search.");
  set_public_module(auto_cls, "pellar_navlet.core.pipelines.identify_pipeline_auto");
  // There are no parameters for groups, labels or thresholds, because segments come from the tree
  // search. Such keywords aren't refused: passing nr_groups=3 puts it into kwargs, which init
  // receives.
  auto_cls.def(
      "__init__",
      [](nb::pointer_and_handle<IdentifyFeatureLeakPipelineAuto> self, nb::object pipeline, nb::object steps,
         nb::object store, nb::object metric, nb::object seed, nb::kwargs kwargs) {
        const NativeSetUp<IdentifyFeatureLeakPipelineAuto> set_up(self);
        IdentifyFeatureLeakPipelineAuto::init(self.h, pipeline, steps, store, metric, seed, kwargs);
      },
      "pipeline"_a.none() = nb::none(), "steps"_a.none() = nb::none(), "store"_a.none() = nb::none(),
      "issue_metric"_a.none() = nb::none(), "random_seed"_a.none() = 4, "kwargs"_a);
  // Neither run nor save_segments is bound on this class, unlike on the other three pipelines, so
  // looking up either name falls through to the Pipeline base.
  auto_cls.def("get_issues_all", &leakage_issues_pair, "The target and the demographic leakage rows.");
  bind_leakage_common(auto_cls, "identify-feature-leak-auto");
}

}  // namespace

// The caller passes the steps module itself here, whereas bind_core_pipelines_leakage takes the
// parent pipelines module and finds its submodules by name.
void bind_core_pipelines_leakage_steps(nb::module_& steps) {
  bind_metric_step<TargetLeakageStep>(steps, "TargetLeakageStep",
                                      "Evaluate the training dataset for target leakage into the features.");
  bind_metric_step<DemographicLeakageStep>(
      steps, "DemographicLeakageStep",
      "Evaluate the features used by the model for leakage of the protected attribute.");
}

// The parent must already carry pipeline_steps, identify_pipeline and identify_pipeline_auto,
// since the two calls look these up and raise if one is absent.
void bind_core_pipelines_leakage(nb::module_& pipelines) {
  bind_custom_steps(pipelines);
  bind_leakage_pipelines(pipelines);
}

}  // namespace pellar::bindings::core_pipelines_leakage_bind
