/*
 * Publishes the snapshot classes and their managers to Python, in four sibling modules that share
 * the same result type names and one conversion helper. A manager holds a project; its `create`
 * refuses positional arguments and hands the rest to the core functions. The general snapshot runs
 * a creation step at the end of its construction, while the three domain kinds come from one
 * template and have an empty `__post_init__`. A status, stage or store passed as None is filled in
 * when the snapshot is made, the first two from objects held under a key.
 */
#include "bindings/nb_common.hpp"
#include "bindings/typed_args.hpp"
#include "common/errors.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/snapshots/py/domain_snapshots.hpp"
#include "core/snapshots/py/scan_frame.hpp"
#include "core/snapshots/py/snapshot.hpp"
#include "core/store/py/store.hpp"

namespace pellar::bindings::core_snapshots_snapshot_kinds_bind {

namespace {

// What the refusal of a snapshot manager's `create` given arguments by position shows to call.
constexpr const char* kSnapshotOptions =
    "name=\"a name\", dataset=SimpleDatasetBuilder.dataset(features=frame, label=\"target\"), model=None";
constexpr const char* kDomainOptions = "name=\"a name\", dataset=..., comparison_dataset=...";

// Guards the `create` methods, which collect positional values only so that they can be counted
// and refused here. An empty tuple, the normal case, returns at once; otherwise this throws before
// the core function is called. Two values, as in `create("a name", frame)`, put the count 2 and
// the given hint into the message.
void refuse_positional(const nb::args& positional, const char* options) {
  if (positional.size() == 0) return;
  throw common::TypeMismatch(core::snapshots::positional_create_refusal(positional.size(), options));
}

using namespace core::snapshots::py;

constexpr const char* kPublic = "pellar_navlet.core.snapshots.";

// Fetches a member of the object held under a key. The calls all sit inside constructor and
// `create` lambdas, so the lookup happens when a snapshot is made and not during binding; the key
// must have its object by then.
nb::object snapshot_stage(const char* key, const char* member) { return common::py::held_object(key).attr(member); }

nb::object new_store() { return core::store::py::new_store(); }

// The three tables' type names and the conversion every snapshot module shares.
void bind_result_names(nb::module_& module) {
  // A forward reference keeps the type as text, so these names exist without importing pandas when
  // the module loads.
  nb::object frame = common::py::cached_module("typing").attr("ForwardRef")("pandas.DataFrame");
  module.attr("SegmentsType") = frame;
  module.attr("IssuesType") = frame;
  module.attr("AggregateIssuesType") = frame;
  // Indexing with a tuple of three gives `Tuple[frame, frame, frame]`, one entry per table in the
  // order segments, issues, aggregates.
  module.attr("ScanResult") = common::py::cached_module("typing").attr("Tuple")[nb::make_tuple(frame, frame, frame)];
  module.def("output_to_dataframe", &output_to_dataframe_triple, "output"_a,
             "The segments, issues and issue aggregates of a triple of record lists as three frames.");
}

// Binds the general snapshot and its manager into one module. Constructing a Snapshot from Python
// is more than filling fields: the creation handlers run as part of it.
void bind_snapshot(nb::module_& module) {
  nb::class_<Snapshot> cls(module, "Snapshot", nb::type_slots(common::py::gc_slots<Snapshot>),
                           nb::is_weak_referenceable(),
                           "A dataset, an optional comparison dataset, a model and bias parameters of a project, "
                           "with one scan operation per kind of scan.");
  // The argument names are matched to the lambda's parameters by position, so both lists must
  // change together. The first six, up to comparison_dataset, have to be passed even when they are
  // None; the nine from bias_params on may be left out.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<Snapshot> self, nb::object id, nb::object name, nb::object dataset, nb::object model,
            nb::object project, nb::object comparison_dataset, nb::object bias_params, nb::object stage,
            nb::object status, nb::object store, nb::object significant_features, nb::object generate_data_profiles,
            nb::object enable_significance_calculation, nb::object pipeline_id, nb::object run_id) {
           // Builds the C++ object in the storage the Python instance already owns; no field may
           // be assigned before this.
           Snapshot* s = new (self.p) Snapshot();
           s->id = id;
           s->name = name;
           s->dataset = dataset;
           s->model = model;
           s->project = project;
           s->comparison_dataset = comparison_dataset;
           s->bias_params = bias_params;
           // None and an invalid handle both select the default, so a call without `stage` gives
           // PRE_PRODUCTION, while a stage that was passed is kept as it is.
           s->stage =
               stage.is_valid() && !stage.is_none() ? stage : snapshot_stage(kSnapshotStageKey, "PRE_PRODUCTION");
           s->status = status.is_valid() && !status.is_none() ? status : snapshot_stage(kSnapshotStatusKey, "INITIAL");
           // The store is made here and not as a default argument, because a default is evaluated
           // once at binding time and would be shared by all snapshots that omitted it.
           s->store = store.is_none() ? new_store() : store;
           // A fresh list per snapshot for the same reason: appending to one snapshot's features
           // must not show up in another.
           s->significant_features = significant_features.is_none() ? nb::list() : significant_features;
           s->generate_data_profiles = generate_data_profiles;
           s->enable_significance_calculation = enable_significance_calculation;
           s->pipeline_id = pipeline_id;
           s->run_id = run_id;
           // The creation handlers read the snapshot: it is a whole object before they run.
           nb::inst_mark_ready(self.h);
           // Comes last because it gets the Python object and may read any field, including the
           // defaults chosen above. The same function is exposed as `__post_init__`, so calling
           // that from Python runs the step again on an existing snapshot.
           snapshot_post_init(self.h);
         },
         "id"_a.none(), "name"_a.none(), "dataset"_a.none(), "model"_a.none(), "project"_a.none(),
         "comparison_dataset"_a.none(), "bias_params"_a.none() = nb::none(), "stage"_a.none() = nb::none(),
         "status"_a.none() = nb::none(), "store"_a.none() = nb::none(), "significant_features"_a.none() = nb::none(),
         "generate_data_profiles"_a.none() = false, "enable_significance_calculation"_a.none() = false,
         "pipeline_id"_a.none() = nb::none(), "run_id"_a.none() = nb::none())
      .def_rw("id", &Snapshot::id, nb::arg("value").none())
      .def_rw("name", &Snapshot::name, nb::arg("value").none())
      .def_rw("dataset", &Snapshot::dataset, nb::arg("value").none())
      .def_rw("model", &Snapshot::model, nb::arg("value").none())
      .def_rw("project", &Snapshot::project, nb::arg("value").none())
      .def_rw("comparison_dataset", &Snapshot::comparison_dataset, nb::arg("value").none())
      .def_rw("bias_params", &Snapshot::bias_params, nb::arg("value").none())
      .def_rw("stage", &Snapshot::stage, nb::arg("value").none())
      .def_rw("status", &Snapshot::status, nb::arg("value").none())
      .def_rw("store", &Snapshot::store, nb::arg("value").none())
      .def_rw("significant_features", &Snapshot::significant_features, nb::arg("value").none())
      .def_rw("generate_data_profiles", &Snapshot::generate_data_profiles, nb::arg("value").none())
      .def_rw("enable_significance_calculation", &Snapshot::enable_significance_calculation, nb::arg("value").none())
      .def_rw("pipeline_id", &Snapshot::pipeline_id, nb::arg("value").none())
      .def_rw("run_id", &Snapshot::run_id, nb::arg("value").none())
      .def("__post_init__", &snapshot_post_init, "Update and store *new* snapshots to the database")
      .def("__eq__", &snapshot_equals, "other"_a.none(), "Snapshots are the same if they have a non-none matching ID")
      .def("__hash__", &snapshot_hash)
      .def("__repr__", &snapshot_repr)
      .def("calculate_significant_features", &calculate_significant_features,
           "Rank the dataset's features by the model's permutation importance (at most 20 kept).")
      .def("get_validator", &snapshot_get_validator,
           "Get Great Expectations validator. Requires GE Python module to be installed")
      .def("get_all_scans", &get_all_scans, "List scans we've done on this snapshot");
  common::py::def_class_operation(cls, "from_record", &snapshot_from_record, "cls"_a, "record"_a, "project"_a,
                                  "Create a snapshot from a db record");
  common::py::def_class_operation(cls, "from_json", &snapshot_from_json, "cls"_a, "record_json"_a, "project"_a,
                                  "Create a snapshot from json");
  // This path and the return type in the signature of `SnapshotManager.create` name the same class
  // and must stay in step.
  set_public_module(cls, "pellar_navlet.core.snapshots.snapshots");
  add_snapshot_scan_operations(cls);

  nb::class_<SnapshotManager> manager(module, "SnapshotManager", nb::type_slots(common::py::gc_slots<SnapshotManager>),
                                      "Creates the snapshots of one project and finds its stored ones.");
  manager.def(nb::init<nb::object>(), "_project"_a.none())
      .def_rw("_project", &SnapshotManager::_project, nb::arg("value").none())
      .def(
          "create",
          [](nb::handle self, nb::args positional, TextArg name, nb::handle dataset, nb::handle model,
             nb::handle comparison_dataset, BoolArg generate_data_profiles, BoolArg enable_significance_calculation,
             nb::handle pipeline_id, nb::handle pipeline_run_id, nb::kwargs params) {
            // Counting comes first, so a call by position is refused for its positions and not for
            // missing names. With `create("a", frame, None)` the three values land in `positional`
            // while name, dataset and model are still Ellipsis.
            refuse_positional(positional, kSnapshotOptions);
            return manager_create(self, name, dataset, model, comparison_dataset, generate_data_profiles,
                                  enable_significance_calculation, pipeline_id, pipeline_run_id, params);
          },
          // The required options default to Ellipsis so that a call leaving one out gets a
          // sentence saying what to pass, and arguments given by position reach the call to be
          // refused with one; the signature still shows them as required and named.
          nb::sig("def create(self, *, name: str | None, dataset: object | None, model: object | None, "
                  "comparison_dataset: object | None = None, generate_data_profiles: bool | None = False, "
                  "enable_significance_calculation: bool | None = False, pipeline_id: object | None = None, "
                  "pipeline_run_id: object | None = None, **params) -> "
                  "pellar_navlet.core.snapshots.snapshots.Snapshot"),
          "positional"_a, "name"_a.none() = nb::ellipsis(), "dataset"_a.none() = nb::ellipsis(),
          "model"_a.none() = nb::ellipsis(), "comparison_dataset"_a.none() = nb::none(),
          "generate_data_profiles"_a.none() = false, "enable_significance_calculation"_a.none() = false,
          "pipeline_id"_a.none() = nb::none(), "pipeline_run_id"_a.none() = nb::none(), "params"_a,
          "Create a snapshot instance")
      .def("get_by_id", &manager_get_by_id, "snapshot_id"_a.none(), "Get a snapshot by ID")
      .def(
          "get_by_name", [](nb::handle self, TextArg name) { return manager_get_by_name(self, name); }, "name"_a.none(),
          "Get a snapshot by name")
      .def("get_all", &manager_get_all, "List all snapshots");
  set_public_module(manager, "pellar_navlet.core.snapshots.snapshots");
}

// Binds one domain snapshot class and its manager for a given kind. The kinds share fields,
// equality, hashing and JSON loading; they differ in the scan they receive and in the arguments of
// the manager's `create`. The hash is that of `id` alone, so changing the id of a snapshot held in
// a set or used as a dict key makes it unfindable there.
template <DomainKind K>
void bind_domain(nb::module_& module, const char* name, const char* manager_name, const char* doc) {
  // Turns the native module name into the public one by cutting a fixed number of characters:
  // `pellar_navlet._native.core.snapshots.embeddings_snapshots` loses its first 37 and becomes
  // `pellar_navlet.core.snapshots.embeddings_snapshots`. Only the length of the prefix is used,
  // not its text, so the module must sit in exactly that package; a name shorter than 37
  // characters makes substr throw.
  const std::string public_module =
      std::string(kPublic) + nb::cast<std::string>(module.attr("__name__"))
                                 .substr(std::string("pellar_navlet._native.core.snapshots.").size());
  nb::class_<DomainSnapshot<K>> cls(module, name, nb::type_slots(common::py::gc_slots<DomainSnapshot<K>>),
                                    nb::is_weak_referenceable(), doc);
  // The argument order differs from Snapshot: the project comes first, then the id. Seven
  // arguments are required, pipeline_id and run_id among them; only status and store have
  // defaults.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<DomainSnapshot<K>> self, nb::object project, nb::object id, nb::object name,
            nb::object dataset, nb::object comparison_dataset, nb::object pipeline_id, nb::object run_id,
            nb::object status, nb::object store) {
           DomainSnapshot<K>* s = new (self.p) DomainSnapshot<K>();
           s->project = project;
           s->id = id;
           s->name = name;
           s->dataset = dataset;
           s->comparison_dataset = comparison_dataset;
           s->pipeline_id = pipeline_id;
           s->run_id = run_id;
           s->status = status.is_none() ? snapshot_stage(kSnapshotStatusKey, "INITIAL") : status;
           // Every snapshot of these kinds has a store of its own.
           s->store = store.is_none() ? new_store() : store;
         },
         "project"_a.none(), "id"_a.none(), "name"_a.none(), "dataset"_a.none(), "comparison_dataset"_a.none(),
         "pipeline_id"_a.none(), "run_id"_a.none(), "status"_a.none() = nb::none(), "store"_a.none() = nb::none())
      .def_rw("project", &DomainSnapshot<K>::project, nb::arg("value").none())
      .def_rw("id", &DomainSnapshot<K>::id, nb::arg("value").none())
      .def_rw("name", &DomainSnapshot<K>::name, nb::arg("value").none())
      .def_rw("dataset", &DomainSnapshot<K>::dataset, nb::arg("value").none())
      .def_rw("comparison_dataset", &DomainSnapshot<K>::comparison_dataset, nb::arg("value").none())
      .def_rw("pipeline_id", &DomainSnapshot<K>::pipeline_id, nb::arg("value").none())
      .def_rw("run_id", &DomainSnapshot<K>::run_id, nb::arg("value").none())
      .def_rw("status", &DomainSnapshot<K>::status, nb::arg("value").none())
      .def_rw("store", &DomainSnapshot<K>::store, nb::arg("value").none())
      .def(
          "__post_init__", [](nb::handle) {}, "Snapshots of this kind are not stored.")
      .def("__eq__", &DomainSnapshot<K>::equals, "other"_a.none())
      .def("__hash__", [](const DomainSnapshot<K>& self) { return nb::hash(self.id); })
      .def("__repr__", &domain_repr);
  common::py::def_class_operation(cls, "from_json", &domain_from_json, "cls"_a, "record_json"_a, "project"_a,
                                  "A snapshot of this kind from the stored-snapshot shape, without datasets.");
  set_public_module(cls, public_module.c_str());
  // These tests are made at compile time, so a scan helper is not instantiated for the class of
  // another kind.
  if constexpr (K == DomainKind::kEmbeddings) add_embeddings_scan(cls);
  if constexpr (K == DomainKind::kRecommender) add_recommender_scan(cls);
  if constexpr (K == DomainKind::kTimeseries) add_timeseries_scan(cls);

  nb::class_<DomainSnapshotManager<K>> manager(module, manager_name,
                                               nb::type_slots(common::py::gc_slots<DomainSnapshotManager<K>>),
                                               "Makes snapshots of this kind for one project.");
  manager
      .def(
          "__init__",
          [](DomainSnapshotManager<K>* self, nb::object project) {
            new (self) DomainSnapshotManager<K>();
            self->_project = project;
          },
          "aproject"_a.none())
      .def_rw("_project", &DomainSnapshotManager<K>::_project, nb::arg("value").none());
  // The two forms of `create` part here. The recommender kind takes pipeline_id and
  // pipeline_run_id separately and passes further keywords on. The other kinds take a single
  // pipeline_details value and a status, and have no `**params`, so an unknown keyword is a
  // TypeError for them.
  if constexpr (K == DomainKind::kRecommender) {
    manager.def(
        "create",
        [](nb::handle self, nb::args positional, nb::handle name, nb::handle dataset, nb::handle comparison_dataset,
           nb::handle pipeline_id, nb::handle pipeline_run_id, nb::kwargs params) {
          refuse_positional(positional, kDomainOptions);
          // The Python class is looked up when `create` is called, so it must be registered by
          // then; binding `cls` above ensures that. The keyword dict is handed over and not used
          // again here.
          return create_recommender(nb::type<DomainSnapshot<K>>(), self, name, dataset, comparison_dataset, pipeline_id,
                                    pipeline_run_id, std::move(params));
        },
        nb::sig(
            "def create(self, *, name: object | None, dataset: object | None, comparison_dataset: object | None "
            "= None, pipeline_id: object | None = None, pipeline_run_id: object | None = None, **params) -> object"),
        "positional"_a, "name"_a.none(), "dataset"_a.none(), "comparison_dataset"_a.none() = nb::none(),
        "pipeline_id"_a.none() = nb::none(), "pipeline_run_id"_a.none() = nb::none(), "params"_a,
        "A new snapshot of this kind (not stored).");
  } else {
    manager.def(
        "create",
        [](nb::handle self, nb::args positional, nb::handle name, nb::handle dataset, nb::handle comparison_dataset,
           nb::handle pipeline_details, nb::handle status) {
          refuse_positional(positional, kDomainOptions);
          // Both branches have to yield an owned object, so the caller's handle is borrowed into a
          // counted reference. With `status=None` the value passed on is INITIAL.
          nb::object chosen = status.is_none() ? snapshot_stage(kSnapshotStatusKey, "INITIAL") : nb::borrow(status);
          return create_with_details(nb::type<DomainSnapshot<K>>(), self, name, dataset, comparison_dataset,
                                     pipeline_details, chosen);
        },
        nb::sig("def create(self, *, name: object | None, dataset: object | None, comparison_dataset: object | None "
                "= None, pipeline_details: object | None = None, status: object | None = None) -> object"),
        "positional"_a, "name"_a.none(), "dataset"_a.none(), "comparison_dataset"_a.none() = nb::none(),
        "pipeline_details"_a.none() = nb::none(), "status"_a.none() = nb::none(),
        "A new snapshot of this kind (not stored).");
  }
  set_public_module(manager, public_module.c_str());
}

}  // namespace

// Fills the package with its four snapshot modules, each getting the result names first and its
// classes next. The package has to be the native `core.snapshots` one, as bind_domain derives
// public paths from module names; renaming a domain submodule therefore also changes the path
// given to its classes.
void bind_core_snapshot_kinds(nb::module_& package) {
  nb::module_ embeddings = def_submodule(package, "embeddings_snapshots");
  bind_result_names(embeddings);
  bind_domain<DomainKind::kEmbeddings>(embeddings, "EmbeddingsSnapshot", "EmbeddingsSnapshotManager",
                                       "An embeddings dataset and an optional comparison dataset of a project.");
  nb::module_ recommender = def_submodule(package, "recommender_snapshots");
  bind_result_names(recommender);
  bind_domain<DomainKind::kRecommender>(recommender, "RecommenderSnapshot", "RecommenderSnapshotManager",
                                        "A recommender dataset and an optional comparison dataset of a project.");
  nb::module_ snapshots = def_submodule(package, "snapshots");
  bind_result_names(snapshots);
  bind_snapshot(snapshots);
  nb::module_ timeseries = def_submodule(package, "timeseries_snapshot");
  bind_result_names(timeseries);
  bind_domain<DomainKind::kTimeseries>(timeseries, "TimeseriesSnapshot", "TimeseriesSnapshotManager",
                                       "A time series and an optional comparison series of a project.");
}

}  // namespace pellar::bindings::core_snapshots_snapshot_kinds_bind
