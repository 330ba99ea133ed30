#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::projects::py {

// `Project`: the library's named container of snapshot managers and KPIs (module
// core.projects). It never writes the database itself: creation and changes are raised as
// events whose handlers store the `project` row; projects are read back through the
// thread's session.

inline constexpr const char* kProjectsModule = "pellar_navlet.core.projects";

class Project {
 public:
  nb::object _name, id, snapshots, recommender_snapshots, embeddings_snapshots, timeseries_snapshots, run_validated,
      kpis, _selection_criteria;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The constructor's steps after the fields are allocated.
void project_init(nb::handle self, nb::handle name, nb::handle id, nb::handle kpis, nb::handle selection_criteria);

/// The name and selection criteria accessors: a changed value is stored through the
/// update event, and put back when the event's handler fails.
void set_name(nb::handle self, nb::handle value);
void set_selection_criteria(nb::handle self, nb::handle value);

bool project_equals(nb::handle self, nb::handle other);
Py_hash_t project_hash(nb::handle self);
nb::str project_repr(nb::handle self);
nb::str project_repr_html(nb::handle self);

nb::object project_from_record(nb::handle cls, nb::handle record);
nb::object project_from_json(nb::handle cls, nb::handle record);
nb::object project_record(nb::handle self, nb::handle session);

void update_kpis(nb::handle self, nb::handle types_pipeline_run, nb::handle nr_pipelines_run,
                 nb::handle nr_issues_found, nb::handle nr_issues_tested, nb::handle data_pipeline_kpis,
                 nb::handle debias_pipeline_kpis, nb::handle pipeline_object);
nb::object get_kpis(nb::handle self);
nb::object get_kpis_dataframe(nb::handle self);
void submit_data_summary(nb::handle self, nb::handle data);

/// `open(name, create_if_missing=True)` and `get_all_projects()`.
/// `open`'s name, refused with a sentence when it was left out or is not text.
nb::handle checked_project_name(nb::handle name);
/// `open`'s `create_if_missing`, refused with a sentence when it is None.
nb::handle checked_create_if_missing(nb::handle create_if_missing);

nb::typed<nb::object, Project> open_project(nb::handle name, nb::handle create_if_missing);
nb::list get_all_projects();

}  // namespace pellar::core::projects::py
