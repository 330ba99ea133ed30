/*
 * Registers the bias steps and the debias and identify pipelines as Python classes. Constructors
 * follow one pattern: a lambda receives the raw object with its Python handle, and
 * construct_native runs the class's init on that handle. Many pipeline getters compute nothing and
 * read a named entry of the pipeline's `store`, so they show what a run has left there. The two
 * identify pipelines share one settings struct and one set of common methods. Steps and pipelines
 * have separate entry points, and the pipeline one expects the submodules it fills to exist
 * already.
 */
#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/import_cache.hpp"
#include "core/pipelines/py/bias_label_steps.hpp"
#include "core/pipelines/py/bias_steps.hpp"
#include "core/pipelines/py/debias_pipeline.hpp"
#include "core/pipelines/py/identify_pipelines.hpp"

namespace pellar::bindings::core_pipelines_bias_pipelines_bind {

namespace {

using namespace core::pipelines::py;

// The public module path given to the step classes, whichever module object they are created in.
constexpr const char* kSteps = "pellar_navlet.core.pipelines.steps";
// Shared by GetGroupLabelStep and GetTreeSegmentLabelStep, so an edit changes both docstrings.
constexpr const char* kGroupLabelDoc = "Step for generating cluster labels";

// A getter of the pipeline's store entry `name`, read through its `store` attribute.
auto store_view(const char* name) {
  // The lambda keeps the pointer, not a copy of the text, so name must outlive the binding; the
  // callers pass string literals. Each call looks both attributes up afresh: store_view("kpis")
  // returns the current `self.store.kpis`, and a replaced store is seen at once. The nb::object
  // conversion performs the lookup before returning, since attr by itself yields only a lazy
  // accessor.
  return [name](nb::handle self) { return nb::object(self.attr("store").attr(name)); };
}

// Fixes the public path for this namespace so that the binders below need not repeat it. Step must
// already be registered with nanobind, because it is the declared base of the returned class.
template <class T>
nb::class_<T, Step> step_class(nb::module_& module, const char* name, const char* doc) {
  // The full qualification is required: this template has the same name as the outer one and hides
  // it from an unqualified call.
  return ::pellar::bindings::step_class<T>(module, name, doc, kSteps);
}

void bind_label_steps(nb::module_& steps) {
  auto group = step_class<GetGroupLabelStep>(steps, "GetGroupLabelStep", kGroupLabelDoc);
  // pointer_and_handle gives `__init__` both the storage of the C++ object and the Python object
  // around it; init works on the handle. nanobind matches annotations to lambda parameters by
  // position, so `labels` is the keyword cluster_labels and `def` is group_def. Both lists must be
  // kept in the same order.
  group.def(
      "__init__",
      [](nb::pointer_and_handle<GetGroupLabelStep> self, nb::object nr_groups, nb::object labels, nb::object def) {
        // The inner lambda captures by reference, so it may only run while this constructor call
        // is still active.
        construct_native(self, [&] { GetGroupLabelStep::init(self.h, nr_groups, labels, def); });
      },
      "nr_groups"_a.none() = nb::none(), "cluster_labels"_a.none() = nb::none(), "group_def"_a.none() = nb::none());
  def_execute(group, "Divide the rows into clusters and categorical levels, and store the segments.");
  // nr_groups is not a named parameter and travels in kwargs. The seed defaults to 2 here, while
  // the pipelines below default random_seed to 4, so a direct call and a pipeline run may cluster
  // the same data differently.
  steps.def("generate_cluster_labels", &generate_cluster_labels, "data"_a, "seed"_a.none() = 2, "kwargs"_a,
            "The k-means cluster of every row of data (nr_groups clusters, default 10).");

  auto fit = step_class<FitSegmentStep>(
      steps, "FitSegmentStep", "Fit a model to every segment in the training dataset and measure it per group.");
  // model has none() but no default: the caller must pass it, and None is an accepted value.
  fit.def(
      "__init__",
      [](nb::pointer_and_handle<FitSegmentStep> self, nb::object model, nb::object fit_metrics, nb::object bias_metric,
         nb::object train_model_segment) {
        construct_native(self,
                         [&] { FitSegmentStep::init(self.h, model, fit_metrics, bias_metric, train_model_segment); });
      },
      "model"_a.none(), "fit_metrics"_a.none() = nb::none(), "bias_metric"_a.none() = nb::none(),
      "train_model_segment"_a.none() = false);
  def_execute(fit, "Measure the model on the validation part of every segment.");

  auto rank = step_class<RankBiasedSegmentsStep>(steps, "RankBiasedSegmentsStep", "");
  // The default of 0.4 is written again in both identify constructors. Changing it here affects
  // steps built directly from Python without a cutoff, not the value those constructors put in
  // their settings.
  rank.def(
      "__init__",
      [](nb::pointer_and_handle<RankBiasedSegmentsStep> self, nb::object cutoff) {
        construct_native(self, [&] { RankBiasedSegmentsStep::init(self.h, cutoff); });
      },
      "cutoff"_a.none() = 0.4);
  def_execute(rank, "Flag the segments whose bias difference is worst.");
}

void bind_measure_steps(nb::module_& steps) {
  auto neighbours = step_class<NearestNeighborsStep>(steps, "NearestNeighborsStep",
                                                     "Find the nearest training rows of every training row.");
  // Parameters are plain nb::object, so nanobind checks no types here; a string for n_neighbors
  // would reach init unchanged.
  neighbours.def(
      "__init__",
      [](nb::pointer_and_handle<NearestNeighborsStep> self, nb::object n_neighbors, nb::object scale_data) {
        construct_native(self, [&] { NearestNeighborsStep::init(self.h, n_neighbors, scale_data); });
      },
      "n_neighbors"_a.none() = 10, "scale_data"_a.none() = true);
  def_execute(neighbours, "Store the neighbours' positions and distances.");

  auto profiler = step_class<ProfilerStep>(
      steps, "ProfilerStep", "Calculate entropy for every group * feature combination and profile every feature.");
  // The short lambda names stand for the longer keywords in the same position: `index` is
  // index_threshold, `limited` is limited_features_threshold and `group` is group_threshold.
  profiler.def(
      "__init__",
      [](nb::pointer_and_handle<ProfilerStep> self, nb::object metric, nb::object index, nb::object limited,
         nb::object group) {
        construct_native(self, [&] { ProfilerStep::init(self.h, metric, index, limited, group); });
      },
      "descriptive_metric"_a.none() = nb::none(), "index_threshold"_a.none() = 20,
      "limited_features_threshold"_a.none() = 0.2, "group_threshold"_a.none() = 1000);
  def_execute(profiler, "Profile every feature in every segment against all rows.");

  auto stats = step_class<ProtectedStatsStep>(steps, "ProtectedStatsStep",
                                              "Calculate stats for unprivileged vs. privileged groups");
  // Twelve parameters of the same type are matched to twelve annotations by position alone, so a
  // swapped pair still compiles and silently exchanges two thresholds. For example, the third
  // positional argument is priv_skew_threshold, default 0.2, and the seventh is proxy_threshold,
  // default 0.5.
  stats.def(
      "__init__",
      [](nb::pointer_and_handle<ProtectedStatsStep> self, nb::object low_priv, nb::object low_unpriv,
         nb::object priv_skew, nb::object unpriv_skew, nb::object limited, nb::object correlation, nb::object proxy,
         nb::object group, nb::object cont_cont, nb::object cat_cat, nb::object binary_cont, nb::object cat_cont) {
        construct_native(self, [&] {
          // Passes the values on in the order in which they are declared above; init sees
          // positions, not keyword names.
          ProtectedStatsStep::init(self.h, low_priv, low_unpriv, priv_skew, unpriv_skew, limited, correlation, proxy,
                                   group, cont_cont, cat_cat, binary_cont, cat_cont);
        });
      },
      "low_priv_sample_threshold"_a.none() = 0.8, "low_unpriv_sample_threshold"_a.none() = 0.8,
      "priv_skew_threshold"_a.none() = 0.2, "unpriv_skew_threshold"_a.none() = 0.2,
      "limited_features_threshold"_a.none() = 0.2, "correlation_threshold"_a.none() = 0.2,
      "proxy_threshold"_a.none() = 0.5, "group_threshold"_a.none() = 1000,
      "continuous_continuous_measure"_a.none() = nb::none(), "categorical_categorical_measure"_a.none() = nb::none(),
      "binary_continuous_measure"_a.none() = nb::none(), "categorical_continuous_measure"_a.none() = nb::none());
  def_execute(stats, "Examine every segment for sources of bias and store the tables and summary.");

  auto kpis = step_class<DebiasPipelineKPIsStep>(steps, "DebiasPipelineKPIsStep",
                                                 "The issue counts and false-negative KPIs of a debias run.");
  // Takes nothing besides self, so passing any setting raises TypeError.
  kpis.def("__init__", [](nb::pointer_and_handle<DebiasPipelineKPIsStep> self) {
    construct_native(self, [&] { DebiasPipelineKPIsStep::init(self.h); });
  });
  def_execute(kpis, "Write the debias KPIs and their decrease against the baseline.");

  auto tree = step_class<GetTreeSegmentLabelStep>(steps, "GetTreeSegmentLabelStep", kGroupLabelDoc);
  // The order differs from ProtectedStatsStep: proxy_threshold comes first here and before
  // correlation_threshold, while there it follows it. Positional arguments therefore cannot be
  // carried over from one step to the other.
  tree.def(
      "__init__",
      [](nb::pointer_and_handle<GetTreeSegmentLabelStep> self, nb::object proxy, nb::object skew,
         nb::object correlation, nb::object group, nb::object depth, nb::object cont_cont, nb::object cat_cat,
         nb::object binary_cont, nb::object cat_cont) {
        construct_native(self, [&] {
          GetTreeSegmentLabelStep::init(self.h, proxy, skew, correlation, group, depth, cont_cont, cat_cat, binary_cont,
                                        cat_cont);
        });
      },
      "proxy_threshold"_a.none() = 0.5, "skew_threshold"_a.none() = 0.2, "correlation_threshold"_a.none() = 0.2,
      "group_threshold"_a.none() = 1000, "max_tree_depth"_a.none() = 5,
      "continuous_continuous_measure"_a.none() = nb::none(), "categorical_categorical_measure"_a.none() = nb::none(),
      "binary_continuous_measure"_a.none() = nb::none(), "categorical_continuous_measure"_a.none() = nb::none());
  def_execute(tree, "Segment the training rows with proxy, correlation and skew trees.");
}

// Adds what both identify pipelines share. It is a template because the two nb::class_ types are
// unrelated in C++, although both derive from Pipeline.
template <class T>
void bind_identify_common(nb::class_<T, Pipeline>& cls) {
  cls.attr("TYPE") = "identify";
  // Free functions such as run_identify are bound as methods, with the instance arriving as their
  // first argument. get_profile reads the top-five table, the entry that DebiasPipeline exposes as
  // get_profiler_top5 and not as get_profiler. auto_debias does no work and returns None.
  cls.def("get_debias_params_by_key", &identify_debias_param, "key"_a.none())
      .def("get_debias_params_all", store_view("bias_params"))
      .def("get_issues", store_view("issues_summary"))
      .def("get_profile", store_view("profiler_dataframe_top5"))
      .def("get_dataset", store_view("dataset"))
      .def("auto_debias", [](nb::handle) { return nb::none(); })
      .def("run", &run_identify, "Run the steps, with the parent's model when it has one.");
  // A class operation: a subclass builds instances of itself.
  common::py::def_class_operation(cls, "from_debias_pipeline", &identify_from_debias_pipeline, "cls"_a,
                                  "debias_pipeline"_a, "identify_model"_a.none() = nb::none(), "kwargs"_a,
                                  "A pipeline over the newest repaired dataset of a debias pipeline.");
  restorable_pipeline(cls);
}

void bind_identify(nb::module_& pipelines) {
  // The submodule must have been added to `pipelines` beforehand, otherwise attr raises
  // AttributeError. nb::borrow takes a reference without checking the type, so the attribute has
  // to be a real module.
  nb::module_ plain = nb::borrow<nb::module_>(pipelines.attr("identify_pipeline"));
  auto cls = native_class<IdentifyBiasSources, Pipeline>(
      plain, "IdentifyBiasSources", "Segment the training dataset and evaluate each segment for bias.");
  set_public_module(cls, "pellar_navlet.core.pipelines.identify_pipeline");
  // Keywords that match no named parameter are collected in kwargs and passed to init next to the
  // settings. min_cluster_size defaults to None here, against 1000 in the automatic pipeline.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<IdentifyBiasSources> self, nb::object pipeline, nb::object model, nb::object train,
            nb::object nr_groups, nb::object labels, nb::object group_def, nb::object steps, nb::object store,
            nb::object fit_metrics, nb::object bias_metric, nb::object cutoff, nb::object seed, nb::object cont_cont,
            nb::object cat_cat, nb::object binary_cont, nb::object cat_cont, nb::object size, nb::kwargs kwargs) {
           // The struct is filled by position, and its order is not that of the Python signature:
           // nr_groups, labels and group_def are the fourth to sixth parameters but the last three
           // fields, and steps moves up to the fourth field. Since the values share one type, a
           // misplaced one would compile.
           IdentifySettings s{pipeline,    model,    train,     steps,  store,     fit_metrics,
                              bias_metric, cutoff,   seed,      size,   cont_cont, cat_cat,
                              binary_cont, cat_cont, nr_groups, labels, group_def};
           construct_native(self, [&] { IdentifyBiasSources::init(self.h, s, kwargs); });
         },
         "pipeline"_a.none() = nb::none(), "identify_model"_a.none() = nb::none(),
         "train_model_segment"_a.none() = false, "nr_groups"_a.none() = nb::none(),
         "cluster_labels"_a.none() = nb::none(), "group_def"_a.none() = nb::none(), "steps"_a.none() = nb::none(),
         "store"_a.none() = nb::none(), "fit_metrics"_a.none() = nb::none(), "bias_metric"_a.none() = nb::none(),
         "cutoff"_a.none() = 0.4, "random_seed"_a.none() = 4, "continuous_continuous_measure"_a.none() = nb::none(),
         "categorical_categorical_measure"_a.none() = nb::none(), "binary_continuous_measure"_a.none() = nb::none(),
         "categorical_continuous_measure"_a.none() = nb::none(), "min_cluster_size"_a.none() = nb::none(), "kwargs"_a)
      .def("init_steps", &Pipeline::init_steps)
      .def("get_algorithm_class_name", &identify_algorithm_class_name, "The parent pipeline's model name.");
  // Runs on the finished class object, so methods bound by the shared helper sit on this class
  // next to init_steps and get_algorithm_class_name.
  bind_identify_common(cls);

  // The automatic variant lives in a submodule of its own, which must also exist before this call.
  nb::module_ automatic = nb::borrow<nb::module_>(pipelines.attr("identify_pipeline_auto"));
  auto auto_cls = native_class<IdentifyBiasSourcesAuto, Pipeline>(
      automatic, "IdentifyBiasSourcesAuto",
      "The pipeline automatically segments the training dataset and evaluates each segment for bias.");
  set_public_module(auto_cls, "pellar_navlet.core.pipelines.identify_pipeline_auto");
  // Has no nr_groups, cluster_labels or group_def parameter. Passing one of them does not fail in
  // nanobind's argument matching; it lands in kwargs and goes to init with the rest.
  auto_cls.def(
      "__init__",
      [](nb::pointer_and_handle<IdentifyBiasSourcesAuto> self, nb::object pipeline, nb::object model, nb::object train,
         nb::object steps, nb::object store, nb::object fit_metrics, nb::object bias_metric, nb::object cutoff,
         nb::object seed, nb::object size, nb::object cont_cont, nb::object cat_cat, nb::object binary_cont,
         nb::object cat_cont, nb::kwargs kwargs) {
        nb::object none = nb::none();
        // The last three fields are those three grouping settings, and None marks them as not
        // given. The other fourteen fields stand in the same order as in the plain pipeline's
        // initializer, so a change to the struct has to be made in both places.
        IdentifySettings s{pipeline, model,     train,   steps,       store,    fit_metrics, bias_metric, cutoff, seed,
                           size,     cont_cont, cat_cat, binary_cont, cat_cont, none,        none,        none};
        construct_native(self, [&] { IdentifyBiasSourcesAuto::init(self.h, s, kwargs); });
      },
      "pipeline"_a.none() = nb::none(), "identify_model"_a.none() = nb::none(), "train_model_segment"_a.none() = false,
      "steps"_a.none() = nb::none(), "store"_a.none() = nb::none(), "fit_metrics"_a.none() = nb::none(),
      "bias_metric"_a.none() = nb::none(), "cutoff"_a.none() = 0.4, "random_seed"_a.none() = 4,
      "min_cluster_size"_a.none() = 1000, "continuous_continuous_measure"_a.none() = nb::none(),
      "categorical_categorical_measure"_a.none() = nb::none(), "binary_continuous_measure"_a.none() = nb::none(),
      "categorical_continuous_measure"_a.none() = nb::none(), "kwargs"_a);
  bind_identify_common(auto_cls);
}

void bind_debias(nb::module_& pipelines) {
  // Relies on the debias_pipeline submodule being present on `pipelines`, under the same
  // conditions as the identify modules.
  nb::module_ module = nb::borrow<nb::module_>(pipelines.attr("debias_pipeline"));
  auto cls = native_class<DebiasPipeline, Pipeline>(module, "DebiasPipeline",
                                                    "The DebiasPipeline calculates metrics on the Repaired datasets");
  set_public_module(cls, "pellar_navlet.core.pipelines.debias_pipeline");
  cls.attr("TYPE") = "debias";
  // init_steps is an empty method, so calling it leaves the steps as they are, and
  // get_debias_params_by_key returns None whatever the key. The model getters go through the
  // Python attribute `model` on each call, so they follow a replaced model and raise if it lacks
  // the attribute. Their nb::object return type forces the lazy accessor to be resolved.
  // get_profiler and get_profiler_top5 read two different store entries.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<DebiasPipeline> self, nb::object data_pipeline, nb::object metrics, nb::object store,
            nb::object steps, nb::object identify, nb::object repair, nb::object seed, nb::object refit,
            nb::kwargs kwargs) {
           // Forwards the eight named values in signature order, with kwargs last. As in the
           // steps, the handle is passed and not the C++ pointer.
           construct_native(self, [&] {
             DebiasPipeline::init(self.h, data_pipeline, metrics, store, steps, identify, repair, seed, refit, kwargs);
           });
         },
         "data_pipeline"_a.none() = nb::none(), "metrics"_a.none() = nb::none(), "store"_a.none() = nb::none(),
         "steps"_a.none() = nb::none(), "identify_pipeline"_a.none() = nb::none(),
         "repair_pipeline"_a.none() = nb::none(), "random_seed"_a.none() = 4, "refit"_a.none() = false, "kwargs"_a)
      .def("init_steps", [](nb::handle) {})
      .def(
          "get_debias_params_by_key", [](nb::handle, nb::handle) { return nb::none(); }, "key"_a.none(),
          "used to return bias params artefacts logged by Name")
      .def("get_debias_params_all", store_view("bias_params"), "used to return all bias params artefacts in project")
      .def("get_dataset", store_view("dataset"))
      .def("get_repaired_dataset", &DebiasPipeline::get_repaired_dataset)
      .def(
          "get_model_architecture",
          [](nb::handle self) -> nb::object { return self.attr("model").attr("model_architecture"); },
          "Return the model's architecture")
      .def(
          "get_model_fit", [](nb::handle self) -> nb::object { return self.attr("model").attr("model_fitted"); },
          "Return the model's fit")
      .def(
          "get_model", [](nb::handle self) -> nb::object { return self.attr("model"); },
          "Get the model from the pipeline")
      .def("auto_debias", [](nb::handle) { return nb::none(); })
      .def("get_thresholds", &DebiasPipeline::get_thresholds, "Returns a user friendly dataframe")
      .def("get_thresholds_json", &DebiasPipeline::get_thresholds_json)
      .def("get_profiler", store_view("profiler_dataframe_clean"))
      .def("get_profiler_top5", store_view("profiler_dataframe_top5"))
      .def("get_issues_summary", store_view("issues_summary"))
      .def("get_issues_list", store_view("issues_dataframe_final"))
      .def("get_sampling_summary", store_view("sampling_dataframe_clean"))
      .def("get_proxy_summary", store_view("proxy_dataframe_clean"))
      .def("get_corr_summary", store_view("corr_dataframe_clean"))
      .def("get_kpis", store_view("kpis"))
      .def("get_identify_segment_all_labels", &DebiasPipeline::get_identify_segment_all_labels)
      .def("get_identify_segment_by_label", &DebiasPipeline::get_identify_segment_by_label, "name"_a.none());
  restorable_pipeline(cls);
}

}  // namespace

// Takes the steps module, unlike the function below, which takes the pipelines package.
void bind_core_pipelines_bias_steps(nb::module_& steps) {
  bind_label_steps(steps);
  bind_measure_steps(steps);
}

// Expects debias_pipeline, identify_pipeline and identify_pipeline_auto to be attributes of
// `pipelines` already. If one is absent, the Python error leaves this function and the classes
// bound up to that point stay registered.
void bind_core_pipelines_bias(nb::module_& pipelines) {
  bind_debias(pipelines);
  bind_identify(pipelines);
}

}  // namespace pellar::bindings::core_pipelines_bias_pipelines_bind
