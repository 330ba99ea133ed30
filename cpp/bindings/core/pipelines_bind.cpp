/*
 * Builds the pipelines package for Python: it makes the submodules, binds the base Pipeline and
 * Step, the common steps and DataPipeline, then hands the package to the binders of the other
 * pipeline families. Order matters, since binders such as the repair one fetch their submodule by
 * name and nanobind needs a base class bound before a class derived from it. When the binders have
 * run, a walk down the subclass tree replaces garbage-collector slots that see only an instance's
 * dictionary with ones that also see the C++ members.
 */
#include <iterator>
#include <utility>

#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/import_cache.hpp"
#include "core/pipelines/py/data_pipeline.hpp"
#include "core/pipelines/py/instance_gc.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"
#include "core/pipelines/py/steps.hpp"

namespace pellar::bindings::core_pipelines_data_issues_pipeline_bind {
// These binders are declared by hand, with no header between caller and definition. The namespace
// and parameter types are part of the linked name, so a declaration that no longer matches its
// definition fails at link time, not when this file compiles.
void bind_core_pipelines_data_issues_pipeline(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_data_issues_pipeline_bind

namespace pellar::bindings::core_pipelines_drift_pipelines_bind {
void bind_core_pipelines_drift(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_drift_pipelines_bind

namespace pellar::bindings::core_pipelines_ge_pipeline_bind {
void bind_core_pipelines_ge(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_ge_pipeline_bind

namespace pellar::bindings::core_pipelines_metric_issues_pipeline_bind {
void bind_core_pipelines_metric_issues(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_metric_issues_pipeline_bind

namespace pellar::bindings::core_pipelines_domain_metric_pipelines_bind {
void bind_core_pipelines_domain_metrics(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_domain_metric_pipelines_bind

namespace pellar::bindings::core_pipelines_rca_pipelines_bind {
void bind_core_pipelines_rca(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_rca_pipelines_bind

namespace pellar::bindings::core_pipelines_embeddings_pipelines_bind {
void bind_core_pipelines_embeddings(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_embeddings_pipelines_bind

namespace pellar::bindings::core_pipelines_fingerprint_bind {
void bind_core_pipelines_fingerprint(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_fingerprint_bind

namespace pellar::bindings::core_pipelines_bias_pipelines_bind {
void bind_core_pipelines_bias_steps(nb::module_& steps);
void bind_core_pipelines_bias(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_bias_pipelines_bind

namespace pellar::bindings::core_pipelines_eda_pipelines_bind {
void bind_core_pipelines_eda(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_eda_pipelines_bind

namespace pellar::bindings::core_pipelines_leakage_bind {
void bind_core_pipelines_leakage_steps(nb::module_& steps);
void bind_core_pipelines_leakage(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_leakage_bind

namespace pellar::bindings::core_pipelines_resampling_bind {
void bind_core_pipelines_resampling_steps(nb::module_& steps);
void bind_core_pipelines_repair(nb::module_& pipelines);
void bind_core_pipelines_evaluate(nb::module_& pipelines);
}  // namespace pellar::bindings::core_pipelines_resampling_bind

namespace pellar::bindings::core_pipelines_bind {

namespace {

using namespace core::pipelines::py;

// The modules of the package, in the order the package loads them (the data-issues
// subpackage has its own binder).
constexpr const char* kModules[] = {
    "pipeline",
    "step",
    "steps",
    "data_pipeline",
    "debias_pipeline",
    "ge_pipeline",
    "identify_pipeline",
    "identify_pipeline_auto",
    "identify_metric_issues_pipeline",
    "identify_drift_pipeline",
    "identify_concept_drift_pipeline",
    "identify_rca_drift_pipeline",
    "identify_metric_issues_rca_pipeline",
    "identify_rca_concept_drift_pipeline",
    "repair_pipeline",
    "evaluate_debias_pipeline",
    "eda_pipeline",
    "infer_protected_pipeline",
    "identify_timeseries_pipeline",
};

void bind_pipeline(nb::module_& module) {
  module.doc() = "Define base class for Pipeline and Step objects";
  nb::enum_<PipelineState> state(module, "PipelineState", "The life states of a pipeline.");
  state.value("IDLE", PipelineState::kIdle)
      .value("RUNNING", PipelineState::kRunning)
      .value("FAILED", PipelineState::kFailed)
      .value("COMPLETE", PipelineState::kComplete);
  set_public_module(state, "pellar_navlet.core.pipelines.pipeline");
  module.attr("logger") = common::py::cached_module("logging").attr("getLogger")(kPipelineModule);
  // Both registries hold weak references, so being listed does not keep a pipeline alive, and its
  // entry drops out when the pipeline is destroyed. This works only because Pipeline is bound with
  // nb::is_weak_referenceable.
  module.attr("_pipelines_by_id") = common::py::cached_module("weakref").attr("WeakValueDictionary")();
  module.attr("_live_pipelines") = common::py::cached_module("weakref").attr("WeakSet")();
  keep_pipeline_module(module);

  // dynamic_attr gives instances a __dict__ for attributes that are not C++ fields. The
  // fields_gc_slots are needed because the collector cannot see Python objects held in C++ members
  // by itself, and a reference cycle through one would never be freed.
  nb::class_<Pipeline> cls(module, "Pipeline", nb::dynamic_attr(), nb::is_weak_referenceable(),
                           nb::type_slots(fields_gc_slots<Pipeline>),
                           "The base of every pipeline: stages run in order on one shared store.");
  // Read and set through the handle: a subclass may set them before the base constructor runs.
  for (const auto& field : Pipeline::fields()) {
    // Copied out so that each getter and setter keeps its own pointer to member after the loop
    // variable is gone. The lambdas capture by value for the same reason.
    auto member = field.member;
    // One property per entry of Pipeline::fields(), so adding a field there exposes it to Python
    // too. The setter's argument is marked none() because nanobind would otherwise refuse an
    // assignment of None.
    cls.def_prop_rw(
        field.name, [member](nb::handle self) { return Pipeline::get(self, member); },
        [member](nb::handle self, nb::handle value) { Pipeline::set(self, member, value); },
        nb::for_setter(nb::arg("value").none()));
  }
  set_public_module(cls, "pellar_navlet.core.pipelines.pipeline");
  cls.attr("TYPE") = "base";
  // The nb::kwargs parameter has no name and is dropped, so an unknown keyword given to the base
  // constructor is ignored and raises no TypeError. DataPipeline, by contrast, forwards its extra
  // keywords to init.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<Pipeline> self, nb::object name, nb::object steps, nb::object store,
            nb::object inherit_store, nb::object parent_pipeline, nb::object record_to_db,
            nb::object issue_storage_limit, nb::kwargs) {
           // Must be a named variable: it brackets initialize from construction until the lambda
           // returns or an exception leaves it. Written as an unnamed temporary, it would be
           // destroyed before initialize started.
           const NativeSetUp<Pipeline> set_up(self);
           Pipeline::initialize(self.h, name, steps, store, inherit_store, parent_pipeline, record_to_db,
                                issue_storage_limit);
         },
         "name"_a.none() = nb::none(), "steps"_a.none() = nb::none(), "store"_a.none() = nb::none(),
         "inherit_store"_a.none() = nb::none(), "parent_pipeline"_a.none() = nb::none(), "record_to_db"_a.none() = true,
         "issue_storage_limit"_a.none() = kDefaultIssueLimit, "kwargs"_a)
      .def("default_pipeline_name", &Pipeline::default_pipeline_name, "The default name: <Type>Pipeline<4 digits>.")
      .def_prop_ro("parent", &Pipeline::parent, "The parent pipeline while it lives, else None.")
      .def("init_steps", &Pipeline::init_steps, "Configure the stages before they run.")
      .def("delete", &Pipeline::delete_, "Mark this pipeline and its child pipelines deleted.")
      .def("undelete", &Pipeline::undelete, "data_pipeline_id"_a.none(),
           "Clear the deleted flag of the pipeline with this id, searched depth first.")
      .def("get_metrics_for_pipeline", &Pipeline::get_metrics_for_pipeline,
           "The metrics calculated on the pipeline's dataset.")
      .def("get_diff_metrics", &Pipeline::get_diff_metrics,
           "The metrics calculated as the difference between privileged and unprivileged.")
      .def("get_protected_metrics", &Pipeline::get_protected_metrics, "The protected metrics.")
      .def("get_algorithm_class_name", &Pipeline::get_algorithm_class_name,
           "The algorithm class used by this pipeline.")
      .def("get_issues", &Pipeline::get_issues, "Table of issues found.")
      .def("get_issues_output", [](nb::handle self) { return Pipeline::get(self, &Pipeline::issues); })
      .def("get_dataissues_output", [](nb::handle self) { return Pipeline::get(self, &Pipeline::dataissues); })
      .def("get_segments", [](nb::handle self) { return Pipeline::get(self, &Pipeline::segments); })
      .def("get_aggregate_issues", [](nb::handle self) { return Pipeline::get(self, &Pipeline::aggregate_issues); })
      .def("add_issue", &Pipeline::add_issue, "aissue"_a.none())
      .def("add_dataissue", &Pipeline::add_dataissue, "aissue"_a.none())
      .def("add_aggregate_issue", &Pipeline::add_aggregate_issue, "aIssueAggregate"_a.none())
      .def("add_segment", &Pipeline::add_segment, "segment"_a)
      .def("run", &Pipeline::run, "Run the pipeline's stages in order.")
      .def("__repr__", &Pipeline::text)
      .def("add_tag", &Pipeline::add_tag, "tag"_a.none())
      .def("__getstate__", &Pipeline::get_state);
  restorable_pipeline(cls);
}

void bind_step(nb::module_& module) {
  // PyStep is the nanobind trampoline, the subclass through which C++ calls to virtual methods
  // reach overrides written in Python. Both places that build a step therefore construct a PyStep,
  // not a plain Step.
  nb::class_<Step, PyStep> cls(module, "Step", nb::dynamic_attr(), nb::is_weak_referenceable(),
                               "A step in a pipeline\n\nSub-classes must implement the \"execute\" method.");
  set_public_module(cls, "pellar_navlet.core.pipelines.step");
  cls.def("__init__",
          [](nb::pointer_and_handle<Step> self) {
            Step::check_concrete(self.h);
            new (self.p) PyStep();
          })
      .def(
          "execute", [](nb::handle, nb::handle, nb::handle, nb::kwargs) {}, "log"_a.none(), "pipeline"_a.none(),
          "kwargs"_a, "Do this step's work on the pipeline.")
      .def("__repr__", &Step::text)
      .def("__getstate__", &Step::get_state)
      .def(
          "__setstate__",
          [](nb::pointer_and_handle<Step> self, nb::dict state) {
            // Unpickling makes the instance through __new__ without calling __init__, so the C++
            // object does not exist yet. It has to be built in place here before set_state touches
            // it.
            new (self.p) PyStep();
            Step::set_state(self.h, state);
          },
          "state"_a);
  // execute is bound above with an empty body and also declared abstract: a subclass has to supply
  // its own, yet may still call super().execute() without an error.
  common::py::declare_abstract(cls, {"execute"});
}

void bind_steps(nb::module_& module) {
  constexpr const char* kSteps = "pellar_navlet.core.pipelines.steps";
  auto fit = step_class<FitModelStep>(module, "FitModelStep", "Step for training the model", kSteps);
  fit.def(
         "__init__",
         [](nb::pointer_and_handle<FitModelStep> self, nb::object x, nb::object y, nb::object refit) {
           const NativeSetUp<FitModelStep> set_up(self);
           FitModelStep::init(self.h, x, y, refit);
         },
         "x"_a.none(), "y"_a.none(), "refit"_a.none() = true)
      .def(
          "execute",
          [](nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs) {
            FitModelStep::run(self, log, pipeline);
          },
          "log"_a.none(), "pipeline"_a.none(), "kwargs"_a,
          "Fit the pipeline's model unless it is fitted and refit is false.");

  auto metrics = step_class<CalculateMetricsStep>(
      module, "CalculateMetricsStep", "Score the model on one split, overall and per protected group.", kSteps);
  // protected is a C++ keyword, so the parameter is spelled protected_ while Python callers write
  // protected; in the same way metric_list is called metrics from Python. All six arguments may be
  // omitted and then reach init as None.
  metrics
      .def(
          "__init__",
          [](nb::pointer_and_handle<CalculateMetricsStep> self, nb::object x, nb::object pred, nb::object label,
             nb::object protected_, nb::object bias_params, nb::object metric_list) {
            const NativeSetUp<CalculateMetricsStep> set_up(self);
            CalculateMetricsStep::init(self.h, x, pred, label, protected_, bias_params, metric_list);
          },
          "x"_a.none() = nb::none(), "pred"_a.none() = nb::none(), "label"_a.none() = nb::none(),
          "protected"_a.none() = nb::none(), "bias_params"_a.none() = nb::none(), "metrics"_a.none() = nb::none())
      .def(
          "execute",
          [](nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs) {
            CalculateMetricsStep::run(self, log, pipeline);
          },
          "log"_a.none(), "pipeline"_a.none(), "kwargs"_a,
          "Compute the metrics and store them under the pipeline's name.");

  core_pipelines_resampling_bind::bind_core_pipelines_resampling_steps(module);
  core_pipelines_bias_pipelines_bind::bind_core_pipelines_bias_steps(module);

  auto binning = step_class<BinningStep>(module, "BinningStep", "Bin the dataset", kSteps);
  // execute is bound straight to run with just log and pipeline, so an extra keyword raises
  // TypeError here, where FitModelStep and CalculateMetricsStep accept and drop it.
  // DataPipelineKPIsStep below is bound the same way.
  binning
      .def(
          "__init__",
          [](nb::pointer_and_handle<BinningStep> self, nb::object levels) {
            const NativeSetUp<BinningStep> set_up(self);
            BinningStep::init(self.h, levels);
          },
          "binning_quantiles"_a.none() = nb::none())
      .def("execute", &BinningStep::run, "log"_a.none(), "pipeline"_a.none(),
           "Bin the continuous features of the store's dataset into a new dataset.");
  // The test split goes features, labels, protected like the other two splits, unlike
  // make_repaired_dataset, where protected_test_r precedes y_test_r. Positional arguments cannot
  // be carried over from one function to the other. Here name is the one argument marked to take
  // None; there col is too.
  module.def("make_binned_dataset", &make_binned_dataset, "parent_dataset"_a, "x_train_b"_a, "y_train_b"_a,
             "protected_train_b"_a, "x_valid_b"_a, "y_valid_b"_a, "protected_valid_b"_a, "x_test_b"_a, "y_test_b"_a,
             "protected_test_b"_a, "col"_a, "name"_a.none(), "create a binned dataset");

  auto kpis = step_class<DataPipelineKPIsStep>(module, "DataPipelineKPIsStep", nullptr, kSteps);
  kpis.def("__init__",
           [](nb::pointer_and_handle<DataPipelineKPIsStep> self) {
             const NativeSetUp<DataPipelineKPIsStep> set_up(self);
             DataPipelineKPIsStep::init(self.h);
           })
      .def("execute", &DataPipelineKPIsStep::run, "log"_a.none(), "pipeline"_a.none(),
           "Compute the false-negative KPIs of the validation split per protected group.");

  core_pipelines_leakage_bind::bind_core_pipelines_leakage_steps(module);
}

void bind_data_pipeline(nb::module_& module) {
  auto cls = native_class<DataPipeline, Pipeline>(module, "DataPipeline", "The Data Pipeline");
  set_public_module(cls, "pellar_navlet.core.pipelines.data_pipeline");
  cls.attr("TYPE") = "data";
  // refit is false by default here, while a FitModelStep made directly defaults to true. Keywords
  // that match no named argument arrive in extras and are forwarded to init.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<DataPipeline> self, nb::object dataset, nb::object encoder, nb::object bias_params,
            nb::object model, nb::object metrics, nb::object store, nb::object steps, nb::object refit,
            nb::kwargs extras) {
           const NativeSetUp<DataPipeline> set_up(self);
           DataPipeline::init(self.h, dataset, encoder, bias_params, model, metrics, store, steps, refit, extras);
         },
         "dataset"_a.none() = nb::none(), "encoder"_a.none() = nb::none(), "bias_params"_a.none() = nb::none(),
         "model"_a.none() = nb::none(), "metrics"_a.none() = nb::none(), "store"_a.none() = nb::none(),
         "steps"_a.none() = nb::none(), "refit"_a.none() = false, "kwargs"_a)
      .def(
          "init_steps", [](nb::handle self) { DataPipeline::init_steps(self); },
          "Build the default steps unless stages were given.")
      .def(
          "get_debias_params_by_key", [](nb::handle, nb::handle) { return nb::none(); }, "key"_a.none())
      .def("get_debias_params_all", &DataPipeline::get_debias_params_all, "The store's bias parameters.")
      .def("get_dataset", &DataPipeline::get_dataset, "The store's dataset.")
      .def("get_model_architecture", &DataPipeline::get_model_architecture, "The model's unfitted estimator.")
      .def("get_model_fit", &DataPipeline::get_model_fit, "The model's fitted estimator.")
      .def("get_model", &DataPipeline::get_model, "The pipeline's model wrapper.")
      .def("auto_debias", [](nb::handle) { return nb::none(); }, "Reserved: builds no debias pipeline.");
  restorable_pipeline(cls);
}

// A pipeline class bound without collector slots of its own has nanobind's, which see only
// the instance dictionary: it gets the base pipeline's, which see the members too.
void share_pipeline_gc_slots(PyTypeObject* type, traverseproc dictionary_only) {
  // __subclasses__ lists only direct children, hence the recursive call below. It returns a new
  // reference, which nb::steal takes over without raising the count; a null result means a Python
  // error is already set, and python_error carries it on.
  nb::object subclasses = nb::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(type), "__subclasses__", nullptr));
  if (!subclasses.is_valid()) throw nb::python_error();
  for (nb::handle subclass : subclasses) {
    auto* derived = reinterpret_cast<PyTypeObject*>(subclass.ptr());
    // Matching the exact function pointer singles out classes still on nanobind's slots. A class
    // with a traverse function of its own does not match and keeps it.
    if (derived->tp_traverse == dictionary_only) {
      // The two slots go together: the collector finds cycles through the members with traverse
      // and breaks them with clear, so one without the other would not free them.
      derived->tp_traverse = &fields_traverse<Pipeline>;
      derived->tp_clear = &fields_clear<Pipeline>;
    }
    // Recurses even when the class itself was left alone, since a class below it may still match.
    // A class reached twice through two bases is changed once: after the first visit its traverse
    // no longer equals dictionary_only.
    share_pipeline_gc_slots(derived, dictionary_only);
  }
}

}  // namespace

void bind_core_pipelines(nb::module_& core) {
  nb::module_ pipelines = def_submodule(core, "pipelines");
  // All these submodules exist before the first binder runs, because binders fetch them by name
  // with attr, which raises for a missing one. A binder that fetches a new submodule this way
  // needs its name added to kModules.
  for (const char* name : kModules) def_submodule(pipelines, name);
  nb::module_ pipeline = nb::borrow<nb::module_>(pipelines.attr("pipeline"));
  nb::module_ step = nb::borrow<nb::module_>(pipelines.attr("step"));
  nb::module_ steps = nb::borrow<nb::module_>(pipelines.attr("steps"));
  nb::module_ data_pipeline = nb::borrow<nb::module_>(pipelines.attr("data_pipeline"));
  // Pipeline and Step come first: DataPipeline names Pipeline as its C++ base, and nanobind
  // refuses to register a class whose base is not bound yet.
  bind_pipeline(pipeline);
  bind_step(step);
  bind_steps(steps);
  bind_data_pipeline(data_pipeline);
  core_pipelines_metric_issues_pipeline_bind::bind_core_pipelines_metric_issues(pipelines);
  core_pipelines_drift_pipelines_bind::bind_core_pipelines_drift(pipelines);
  core_pipelines_domain_metric_pipelines_bind::bind_core_pipelines_domain_metrics(pipelines);
  core_pipelines_rca_pipelines_bind::bind_core_pipelines_rca(pipelines);
  core_pipelines_bias_pipelines_bind::bind_core_pipelines_bias(pipelines);
  core_pipelines_leakage_bind::bind_core_pipelines_leakage(pipelines);
  core_pipelines_resampling_bind::bind_core_pipelines_repair(pipelines);
  core_pipelines_resampling_bind::bind_core_pipelines_evaluate(pipelines);
  core_pipelines_eda_pipelines_bind::bind_core_pipelines_eda(pipelines);
  core_pipelines_data_issues_pipeline_bind::bind_core_pipelines_data_issues_pipeline(pipelines);
  core_pipelines_embeddings_pipelines_bind::bind_core_pipelines_embeddings(pipelines);
  core_pipelines_fingerprint_bind::bind_core_pipelines_fingerprint(pipelines);
  core_pipelines_ge_pipeline_bind::bind_core_pipelines_ge(pipelines);
  // Has to stay last: the walk sees only classes that exist at this moment, and one bound later
  // would keep nanobind's slots. Step serves as the sample, because it is bound with dynamic_attr
  // and no type slots, so its tp_traverse is nanobind's dictionary-only function. If Step were
  // given collector slots of its own, the comparison would no longer match pipelines that use
  // nanobind's, and they would be skipped without an error.
  share_pipeline_gc_slots(reinterpret_cast<PyTypeObject*>(nb::type<Pipeline>().ptr()),
                          reinterpret_cast<PyTypeObject*>(nb::type<Step>().ptr())->tp_traverse);
}

}  // namespace pellar::bindings::core_pipelines_bind
