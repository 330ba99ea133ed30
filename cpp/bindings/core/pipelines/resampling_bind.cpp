/*
 * Registers with Python, through nanobind, the steps that resample biased segments and then refit
 * and score the model, together with the repair and evaluate-debias pipelines. One entry point
 * fills the steps module it is handed; the other two look up submodules by name on the pipelines
 * package, so those must exist beforehand. Constructors follow one pattern: a lambda receives the
 * raw instance and gives construct_native a callback that runs the class's init on the Python
 * handle. The result getters keep nothing of their own and read attributes of a pipeline's store
 * when called.
 */
#include <string>
#include <utility>

#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "core/pipelines/py/debias_pipeline.hpp"
#include "core/pipelines/py/evaluate_debias.hpp"
#include "core/pipelines/py/repaired_model_steps.hpp"
#include "core/pipelines/py/resampling_steps.hpp"

namespace pellar::bindings::core_pipelines_resampling_bind {

namespace {

using namespace core::pipelines::py;

constexpr const char* kSteps = "pellar_navlet.core.pipelines.steps";

// Shared by the two steps that pick segments through feature_list: T must offer a static init
// taking the handle, the ratio and the list. ResampleCustomSegmentsStep takes masks as its second
// argument, so it is bound separately with its own lambda.
template <class T>
void bind_listed_step(nb::module_& steps, const char* name, const char* doc) {
  auto cls = step_class<T>(steps, name, doc, kSteps);
  // Called with no arguments, the step gets the ratio 1 and None for feature_list. none() lets an
  // explicit None through for either argument, so T::init can receive None as the ratio too.
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<T> self, nb::object ratio, nb::object feature_list) {
        construct_native(self, [&] { T::init(self.h, ratio, feature_list); });
      },
      "ratio_resample"_a.none() = 1, "feature_list"_a.none() = nb::none());
  def_execute(cls, "Resample the chosen segments into a repaired dataset.");
}

}  // namespace

void bind_core_pipelines_resampling_steps(nb::module_& steps) {
  bind_listed_step<ResampleBiasedSegmentsStep>(
      steps, "ResampleBiasedSegmentsStep",
      "Equalise rows with positive and negative outcome for privileged and unprivileged groups in the biased "
      "segments.");
  bind_listed_step<ResampleUnbiasedSegmentsStep>(
      steps, "ResampleUnbiasedSegmentsStep",
      "Equalise rows with positive and negative outcome for privileged and unprivileged groups for the segments in "
      "feature_list or not in biased_segment_labels.");
  steps.def("resample_group", &resample_group, "data"_a, "label"_a, "protected"_a, "positive_outcome"_a,
            "negative_outcome"_a, "privileged"_a, "unprivileged"_a, "ratio"_a, "random_seed"_a,
            "Draw both groups of each outcome of one segment to the same number of rows.");
  // The order is not the same for every split: training and validation go features, labels,
  // protected, but for the test split protected_test_r comes before y_test_r. The names are
  // matched to the C++ parameters by position, so a name moved here without moving the parameter
  // would send one table into the other's place without a compile error.
  steps.def("make_repaired_dataset", &make_repaired_dataset, "parent_dataset"_a, "x_train_r"_a, "y_train_r"_a,
            "protected_train_r"_a, "x_valid_r"_a, "y_valid_r"_a, "protected_valid_r"_a, "x_test_r"_a,
            "protected_test_r"_a, "y_test_r"_a, "col"_a.none(), "name"_a.none(),
            "A repaired bias dataset continuing the parent's history.");
  auto custom = step_class<ResampleCustomSegmentsStep>(
      steps, "ResampleCustomSegmentsStep",
      "Equalise rows with positive and negative outcome for privileged and unprivileged groups in the user's "
      "segments.",
      kSteps);
  custom.def(
      "__init__",
      [](nb::pointer_and_handle<ResampleCustomSegmentsStep> self, nb::object ratio, nb::object masks) {
        construct_native(self, [&] { ResampleCustomSegmentsStep::init(self.h, ratio, masks); });
      },
      "ratio_resample"_a.none() = 1, "segment_masks"_a.none() = nb::none());
  def_execute(custom, "Resample the user's segments into a repaired dataset.");

  auto fit = step_class<FitRepairedModelStep>(steps, "FitRepairedModelStep",
                                              "Fit the model to a repaired dataset in the pipeline store.", kSteps);
  fit.def(
      "__init__",
      [](nb::pointer_and_handle<FitRepairedModelStep> self, nb::object index, nb::object id, nb::object refit) {
        construct_native(self, [&] { FitRepairedModelStep::init(self.h, index, id, refit); });
      },
      "repaired_dataset_index"_a.none() = nb::none(), "repaired_dataset_id"_a.none() = nb::none(),
      "refit"_a.none() = true);
  def_execute(fit, "Fit a copy of the model on the newest repaired training split.");

  auto metrics = step_class<CalculateRepairedMetricsStep>(
      steps, "CalculateRepairedMetricsStep", "Compute the metrics of the model on the repaired dataset.", kSteps);
  metrics.def(
      "__init__",
      [](nb::pointer_and_handle<CalculateRepairedMetricsStep> self, nb::object index, nb::object id, nb::object pred,
         nb::object step_metrics) {
        construct_native(self, [&] { CalculateRepairedMetricsStep::init(self.h, index, id, pred, step_metrics); });
      },
      "repaired_dataset_index"_a.none() = nb::none(), "repaired_dataset_id"_a.none() = nb::none(),
      "pred"_a.none() = nb::none(), "step_metrics"_a.none() = nb::none());
  def_execute(metrics, "Score the model on the repaired dataset's validation split.");
  // Overwrites the class docstring with None once the class exists, so Python reads None from
  // __doc__ on this class in place of the text given to step_class.
  metrics.attr("__doc__") = nb::none();

  auto change = step_class<CalculatePipelineChangeStatsStep>(
      steps, "CalculatePipelineChangeStatsStep",
      "Summarize changes in predictions for the validation dataset between a baseline_pipeline and a pipeline with a "
      "repaired dataset.",
      kSteps);
  change.def(
      "__init__",
      [](nb::pointer_and_handle<CalculatePipelineChangeStatsStep> self, nb::object baseline, nb::object metrics) {
        // Python callers pass baseline_pipeline first and metrics second, while init takes metrics
        // first, so the two cross over here. Both are nb::object, so the compiler would accept
        // them the wrong way round.
        construct_native(self, [&] { CalculatePipelineChangeStatsStep::init(self.h, metrics, baseline); });
      },
      "baseline_pipeline"_a.none() = nb::none(), "metrics"_a.none() = nb::none());
  def_execute(change, "Count the validation predictions that changed outcome.");
}

void bind_core_pipelines_repair(nb::module_& pipelines) {
  // The submodule is fetched, not made: attr raises if it is missing. bind_core_pipelines creates
  // the names in kModules before it calls this function.
  nb::module_ module = nb::borrow<nb::module_>(pipelines.attr("repair_pipeline"));
  auto cls = native_class<RepairResamplePipeline, Pipeline>(module, "RepairResamplePipeline",
                                                            "Repair the training data by resampling segments.");
  set_public_module(cls, "pellar_navlet.core.pipelines.repair_pipeline");
  cls.attr("TYPE") = "repair";
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<RepairResamplePipeline> self, nb::object pipeline, nb::object steps,
            nb::object store, nb::object debias_metrics, nb::object seed, nb::kwargs kwargs) {
           construct_native(self, [&] {
             RepairResamplePipeline::init(self.h, pipeline, steps, store, debias_metrics, seed, kwargs);
           });
         },
         "pipeline"_a.none() = nb::none(), "steps"_a.none() = nb::none(), "store"_a.none() = nb::none(),
         "debias_metrics"_a.none() = nb::none(), "random_seed"_a.none() = 4, "kwargs"_a)
      .def(
          "get_debias_params_by_key", [](nb::handle, nb::handle) { return nb::none(); }, "key"_a.none(),
          "used to return bias params artefacts logged by Name")
      .def(
          "get_debias_params_all", [](nb::handle) { return nb::list(); },
          "used to return all bias params artefacts in project")
      .def("get_dataset", [](nb::handle self) -> nb::object { return self.attr("store").attr("dataset"); })
      .def("auto_debias", [](nb::handle) { return nb::none(); });
  restorable_pipeline(cls);
}

void bind_core_pipelines_evaluate(nb::module_& pipelines) {
  nb::module_ debias = nb::borrow<nb::module_>(pipelines.attr("debias_pipeline"));
  auto step = step_class<EvaluateSourcesBiasStep>(debias, "EvaluateSourcesBiasStep",
                                                  "Apply an identify method on a repaired dataset",
                                                  "pellar_navlet.core.pipelines.debias_pipeline");
  step.def("__init__", [](nb::pointer_and_handle<EvaluateSourcesBiasStep> self) {
    construct_native(self, [&] { EvaluateSourcesBiasStep::init(self.h); });
  });
  def_execute(step, "Identify the sources of bias on the repaired dataset and store the results.");

  nb::module_ module = nb::borrow<nb::module_>(pipelines.attr("evaluate_debias_pipeline"));
  auto cls = native_class<EvaluateDebiasPipeline, Pipeline>(
      module, "EvaluateDebiasPipeline",
      "Pipeline evaluates the results of the debias process from the DebiasPipeline. Build it over a DebiasPipeline "
      "that has run, run it, and read each finding before and after the repair from its getters.");
  set_public_module(cls, "pellar_navlet.core.pipelines.evaluate_debias_pipeline");
  cls.attr("TYPE") = "evaluate-debias";
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<EvaluateDebiasPipeline> self, nb::object data_pipeline, nb::object debias_pipeline,
         nb::object identify_pipeline, nb::object steps, nb::object store, nb::object seed, nb::kwargs kwargs) {
        construct_native(self, [&] {
          EvaluateDebiasPipeline::init(self.h, data_pipeline, debias_pipeline, identify_pipeline, steps, store, seed,
                                       kwargs);
        });
      },
      "data_pipeline"_a.none() = nb::none(), "debias_pipeline"_a.none() = nb::none(),
      "identify_pipeline"_a.none() = nb::none(), "steps"_a.none() = nb::none(), "store"_a.none() = nb::none(),
      "random_seed"_a.none() = 4, "kwargs"_a);
  // An empty init_steps hides the one bound on the base Pipeline, so calling it from Python on
  // this class sets up no stages.
  cls.def("init_steps", [](nb::handle) {})
      .def(
          "get_debias_params_all", [](nb::handle self) -> nb::object { return self.attr("store").attr("bias_params"); },
          "used to return all bias params artefacts in project")
      .def("get_dataset", [](nb::handle self) -> nb::object { return self.attr("store").attr("dataset"); })
      .def("auto_debias", [](nb::handle) { return nb::none(); });
  // The first string goes into the method names, the second is the store attribute to read. The
  // row issues_list, issues_dataframe_final yields get_issues_list_after_repair and
  // get_issues_list_before_repair, which both read issues_dataframe_final but from different
  // stores. Six rows make twelve methods, and a new row adds two more.
  constexpr std::pair<const char*, const char*> kViews[] = {
      {"issues_list", "issues_dataframe_final"},    {"corr_summary", "corr_dataframe_clean"},
      {"proxy_summary", "proxy_dataframe_clean"},   {"profiler", "profiler_dataframe_clean"},
      {"profiler_top5", "profiler_dataframe_top5"}, {"issues_summary", "issues_summary"},
  };
  for (const auto& [view, entry] : kViews) {
    // Takes the pointer out of the structured binding, which a lambda cannot capture before C++20.
    // It points at a string literal, so the stored lambdas can use it long after kViews has gone
    // out of scope.
    const char* name = entry;
    // The method name is a temporary string that lasts only for this statement; nanobind keeps its
    // own copy. Wrapping the result in nb::object performs the lookup at once, since attr alone
    // returns a lazy accessor.
    cls.def((std::string("get_") + view + "_after_repair").c_str(),
            [name](nb::handle self) { return nb::object(EvaluateDebiasPipeline::after_store(self).attr(name)); });
    cls.def((std::string("get_") + view + "_before_repair").c_str(), [name](nb::handle self) {
      // The before side does not use after_store: it reads the store of the debias_pipeline held
      // in the native object. A missing attribute raises AttributeError.
      return nb::object(native<EvaluateDebiasPipeline>(self).debias_pipeline.attr("store").attr(name));
    });
  }
  // These three read the same store as the after_repair getters. The first returns segment_masks
  // as it stands, while the other two pass the store to a helper that works out the labels or
  // rows.
  cls.def(
         "get_identify_segment_labels",
         [](nb::handle self) { return nb::object(EvaluateDebiasPipeline::after_store(self).attr("segment_masks")); },
         "Return segment labels from the Identify method ran on the repaired dataset")
      .def("get_identify_segment_all_labels",
           [](nb::handle self) { return segment_all_labels_of(EvaluateDebiasPipeline::after_store(self)); })
      .def(
          "get_identify_segment_by_label",
          [](nb::handle self, nb::handle name) {
            return segment_rows_of(EvaluateDebiasPipeline::after_store(self), name);
          },
          "name"_a.none());
  restorable_pipeline(cls);
}

}  // namespace pellar::bindings::core_pipelines_resampling_bind
