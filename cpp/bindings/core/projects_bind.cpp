/*
 * Binds the Project class and the functions that open and list projects, along with the snapshot
 * enums and the scan records. Project's behaviour lives in free functions such as project_init and
 * set_name, to which the bindings pass the Python handle. The two enums are made once as Python
 * Enum classes, and the same two objects go to the module, to the held-object store and to the
 * database layer. bind_core_projects sets them up before it defines the scan records and Project.
 */
#include "bindings/nb_common.hpp"
#include "bindings/typed_args.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/db/py/records.hpp"
#include "core/projects/py/project.hpp"
#include "core/scans/py/scan_records.hpp"
#include "core/snapshots/py/snapshot.hpp"

namespace pellar::bindings::core_projects_bind {

namespace {

using namespace core::projects::py;

// Uses the functional form of Python's enum.Enum with members numbered 0 and 1 by position: the
// SnapshotStage call gives PRE_PRODUCTION the value 0 and PRODUCTION the value 1. Swapping the two
// names would swap the values.
nb::object plain_enum(const char* name, const char* first, const char* second, const char* module) {
  nb::list members;
  members.append(nb::make_tuple(first, 0));
  members.append(nb::make_tuple(second, 1));
  // The module is passed explicitly because Enum otherwise takes it from the calling Python frame,
  // which says nothing useful for a call from C++. Pickle needs the right module to find the class
  // again.
  return common::py::cached_module("enum").attr("Enum")(name, members, "module"_a = module);
}

void bind_project(nb::module_& module) {
  // There is no dynamic_attr, so a plain Project has no __dict__, and setting an attribute that is
  // not bound below raises AttributeError. The collector slots cover the Python objects held in
  // the C++ members.
  nb::class_<Project> cls(module, "Project", nb::type_slots(common::py::gc_slots<Project>), nb::is_weak_referenceable(),
                          "PELLAR Project object");
  // _name and _selection_criteria write straight to the C++ field, while assigning name or
  // selection_criteria goes through set_name or set_selection_criteria. Reads return the same
  // field either way.
  cls.def(
         "__init__",
         [](nb::pointer_and_handle<Project> self, TextArg name, nb::object id, nb::object kpis,
            nb::object selection_criteria) {
           new (self.p) Project();
           // The creation handler reads the project: it is a whole object before it runs.
           nb::inst_mark_ready(self.h);
           // Since the instance is already marked ready, nanobind also runs the Project destructor
           // if this call throws.
           project_init(self.h, name, id, kpis, selection_criteria);
         },
         "name"_a.none(), "_id"_a.none() = nb::none(), "_kpis"_a.none() = nb::none(),
         "selection_criteria"_a.none() = nb::none(), "Create a Project")
      .def_rw("_name", &Project::_name, nb::arg("value").none())
      .def_rw("id", &Project::id, nb::arg("value").none())
      .def_rw(
          "snapshots", &Project::snapshots, nb::arg("value").none(),
          nb::for_getter(nb::sig("def snapshots(self, /) -> pellar_navlet.core.snapshots.snapshots.SnapshotManager")))
      .def_rw("recommender_snapshots", &Project::recommender_snapshots, nb::arg("value").none())
      .def_rw("embeddings_snapshots", &Project::embeddings_snapshots, nb::arg("value").none())
      .def_rw("timeseries_snapshots", &Project::timeseries_snapshots, nb::arg("value").none())
      .def_rw("run_validated", &Project::run_validated, nb::arg("value").none())
      .def_rw("kpis", &Project::kpis, nb::arg("value").none())
      .def_rw("_selection_criteria", &Project::_selection_criteria, nb::arg("value").none())
      .def_prop_rw(
          "name", [](const Project& p) { return p._name; },
          [](nb::handle self, nb::handle value) { set_name(self, value); }, "Get project name")
      .def_prop_rw(
          "selection_criteria", [](const Project& p) { return p._selection_criteria; },
          [](nb::handle self, nb::handle value) { set_selection_criteria(self, value); },
          "Get project selection_criteria")
      .def("__eq__", &project_equals, "o"_a.none(), "Projects with matching names are considered the same")
      .def("__hash__", &project_hash, "Projects hashed based on their name")
      .def("__repr__", &project_repr)
      .def("_repr_html_", &project_repr_html, "HTML Representation of our project for displaying in notebooks")
      .def("_get_project_record", &project_record, "session"_a, "Helper to get the project DB record")
      .def("get_initial_pipeline", [](nb::handle) { return nb::none(); })
      .def("get_final_pipeline", [](nb::handle) { return nb::none(); })
      .def(
          "update_kpis",
          [](nb::handle self, nb::handle types_pipeline_run, IntArg nr_pipelines_run, IntArg nr_issues_found,
             IntArg nr_issues_tested, nb::handle data_pipeline_kpis, nb::handle debias_pipeline_kpis,
             nb::handle pipeline_object) {
            // All seven values default to None, so a caller names only the figures it has and the
            // rest arrive as None.
            update_kpis(self, types_pipeline_run, nr_pipelines_run, nr_issues_found, nr_issues_tested,
                        data_pipeline_kpis, debias_pipeline_kpis, pipeline_object);
          },
          "types_pipeline_run"_a.none() = nb::none(), "nr_pipelines_run"_a.none() = nb::none(),
          "nr_issues_found"_a.none() = nb::none(), "nr_issues_tested"_a.none() = nb::none(),
          "data_pipeline_kpis"_a.none() = nb::none(), "debias_pipeline_kpis"_a.none() = nb::none(),
          "pipeline_object"_a.none() = nb::none(), "Add a pipeline run's figures to the project's KPIs.")
      .def("get_kpis", &get_kpis, "Get all KPIs from the project")
      .def("get_kpis_dataframe", &get_kpis_dataframe,
           "Return a DataFrame with kpis from the DataPipelines and DebiasPipelines")
      .def("submit_data_summary", &submit_data_summary, "data"_a,
           "Create histogram data and store it in the library database");
  common::py::def_class_operation(cls, "from_record", &project_from_record, "cls"_a, "record"_a,
                                  "Create a project instance from a DB record");
  common::py::def_class_operation(cls, "from_json", &project_from_json, "cls"_a, "record"_a,
                                  "Create a project instance from JSON");
  set_public_module(cls, kProjectsModule);
  // The name defaults to Ellipsis and both options take None, so that a call leaving the name
  // out or giving either of the wrong type gets a sentence; the signature shows the two
  // options and their types.
  module.def(
      "open",
      [](nb::handle name, nb::handle create_if_missing) {
        // Both values arrive as bare handles, so the type checks run here and not in nanobind. A
        // call without a name hands checked_project_name the Ellipsis, which can be told apart
        // from an explicit None.
        return open_project(checked_project_name(name), checked_create_if_missing(create_if_missing));
      },
      nb::sig("def open(name: str, create_if_missing: bool = True) -> pellar_navlet.core.projects.Project"),
      "name"_a.none() = nb::ellipsis(), "create_if_missing"_a.none() = true, "Open a project, creating it if desired");
  module.def("get_all_projects", &get_all_projects, "Return a list of all projects");
}

}  // namespace

void bind_core_projects(nb::module_& core) {
  nb::module_ stage = def_submodule(core, "snapshot_stage");
  nb::object stages = plain_enum("SnapshotStage", "PRE_PRODUCTION", "PRODUCTION", "pellar_navlet.core.snapshot_stage");
  nb::object statuses = plain_enum("SnapshotStatus", "INITIAL", "FINAL", "pellar_navlet.core.snapshot_stage");
  stage.attr("SnapshotStage") = stages;
  stage.attr("SnapshotStatus") = statuses;
  // The same enum objects are held under keys and registered for the database columns. Creating a
  // second Enum of the same name would not do: members of two Enum classes never compare equal,
  // even with the same name and value.
  common::py::hold_object(core::snapshots::py::kSnapshotStageKey, stages);
  common::py::hold_object(core::snapshots::py::kSnapshotStatusKey, statuses);
  core::db::py::hold_column_enum("SnapshotStage", stages);
  core::db::py::hold_column_enum("SnapshotStatus", statuses);
  nb::module_ scans = def_submodule(core, "scans");
  core::scans::py::define_scan_records(scans);
  nb::module_ projects = def_submodule(core, "projects");
  bind_project(projects);
}

}  // namespace pellar::bindings::core_projects_bind
