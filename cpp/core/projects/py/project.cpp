/*
 * Keeps the Python-facing behaviour of a project: its name, selection criteria, KPI map and
 * snapshot managers, and the look-up that opens one by name. Changes run through events: the
 * constructor raises one when no id was given, the setters raise one per changed value, and a KPI
 * update raises one at its end. Reading goes the other way, from rows of the thread's session
 * through project_from_record into new objects that carry an id and so announce no creation.
 * Opening by name joins both paths inside one write transaction. The KPI map is one shared mutable
 * object that project_init completes and update_kpis edits in place.
 */
#include "core/projects/py/project.hpp"

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/dataset_builders.hpp"
#include "core/db/py/charting.hpp"
#include "common/py/event_bus.hpp"
#include "core/db/py/records.hpp"
#include "core/db/py/session.hpp"
#include "core/db/schema.hpp"
#include "core/snapshots/py/domain_snapshots.hpp"
#include "core/snapshots/py/snapshot.hpp"

namespace pellar::core::projects::py {

using namespace nb::literals;
namespace snapshots = core::snapshots::py;

namespace {

// The KPI entries every project starts with, in this order; lists are new per project.
constexpr const char* kCounters[] = {"nr_issues_found", "nr_issues_tested", "nr_pipelines_run"};
constexpr const char* kLists[] = {"types_pipeline_run", "data_pipeline_kpis", "debias_pipeline_kpis"};
constexpr const char* kValues[] = {"percentage_fn_privileged",
                                   "percentage_fn_unprivileged",
                                   "diff_priv_unpriv_due_mislabel",
                                   "additional_good_customers_potential_gain",
                                   "decrease_in_diff_priv_unpriv_due_mislabel",
                                   "decrease_in_nr_customers_mislabeled_due_bias",
                                   "percentage_capture_additional_good_customers"};
// Copied from a debias entry while the project has no final pipeline; each key must also stand in
// kValues to get its starting 0.
constexpr const char* kDebiasValues[] = {"decrease_in_diff_priv_unpriv_due_mislabel",
                                         "decrease_in_nr_customers_mislabeled_due_bias",
                                         "percentage_capture_additional_good_customers"};
constexpr const char* kDataValues[] = {"percentage_fn_privileged", "percentage_fn_unprivileged",
                                       "diff_priv_unpriv_due_mislabel", "additional_good_customers_potential_gain"};

// An invalid second handle means the event takes one argument; a None passed as second would still
// be sent on.
void raise(const char* member, nb::handle first, nb::handle second = nb::handle()) {
  nb::tuple args = second.is_valid() ? nb::make_tuple(first, second) : nb::make_tuple(first);
  common::py::raise_event(member, nb::borrow<nb::args>(args));
}

// The reference points into the Python object, so it is valid only while self is alive.
Project& project_of(nb::handle self) { return nb::cast<Project&>(self); }

// Runs on the calling thread's session, the same one open_project locks, so its look-up happens
// inside that transaction.
nb::object project_query() {
  nb::object session = db::py::thread_session(db::py::get_session());
  return db::py::session_query(session, db::py::record_class(*db::find_table("project")));
}

// Changes one field and stores the change; the old value comes back when storing fails.
void set_and_store(nb::handle self, nb::object Project::* field, nb::handle value) {
  Project& project = project_of(self);
  nb::object old = project.*field;
  // An equal value ends here without an event, so setting the same name twice stores nothing the
  // second time.
  if (!old.not_equal(value)) return;
  // Assigned before the event, since handlers receive only the project and read the new value from
  // it.
  project.*field = nb::borrow(value);
  try {
    raise("PROJECT_UPDATED", self);
  } catch (...) {
    project.*field = old;
    throw;
  }
}

}  // namespace

// Reports the held references to Python's cycle collector: the managers are built from the project
// itself, so cycles can form. A new nb::object field has to be added both here and in clear.
int Project::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, _name, id, snapshots, recommender_snapshots, embeddings_snapshots,
                               timeseries_snapshots, run_validated, kpis, _selection_criteria);
}

void Project::clear() {
  for (nb::object* field : {&_name, &id, &snapshots, &recommender_snapshots, &embeddings_snapshots,
                            &timeseries_snapshots, &run_validated, &kpis, &_selection_criteria}) {
    *field = nb::object();
  }
}

// Fills every field before the creation event, so that its handlers see a complete project.
void project_init(nb::handle self, nb::handle name, nb::handle id, nb::handle kpis, nb::handle selection_criteria) {
  Project& project = project_of(self);
  project._name = nb::borrow(name);
  project.id = nb::borrow(id);
  project.snapshots = nb::type<snapshots::SnapshotManager>()(self);
  using snapshots::DomainKind;
  project.recommender_snapshots = nb::type<snapshots::DomainSnapshotManager<DomainKind::kRecommender>>()(self);
  project.embeddings_snapshots = nb::type<snapshots::DomainSnapshotManager<DomainKind::kEmbeddings>>()(self);
  project.timeseries_snapshots = nb::type<snapshots::DomainSnapshotManager<DomainKind::kTimeseries>>()(self);
  project.run_validated = nb::bool_(false);
  // The caller's own map is kept (not a copy) when it holds anything.
  nb::object map = (!kpis.is_none() && common::py::truth(kpis)) ? nb::borrow(kpis) : nb::object(nb::dict());
  // Only absent keys are filled: a map arriving with nr_issues_found at 4 keeps the 4 and gains
  // the other counters at 0.
  for (const char* key : kCounters) {
    if (!common::py::sequence_contains(map.attr("keys")(), nb::str(key))) map[key] = nb::int_(0);
  }
  for (const char* key : kLists) {
    if (!common::py::sequence_contains(map.attr("keys")(), nb::str(key))) map[key] = nb::list();
  }
  for (const char* key : kValues) {
    if (!common::py::sequence_contains(map.attr("keys")(), nb::str(key))) map[key] = nb::int_(0);
  }
  project.kpis = map;
  project._selection_criteria = nb::borrow(selection_criteria);
  // A project rebuilt from a stored row brings its id and skips this; otherwise each read would
  // announce a new project.
  if (id.is_none()) raise("PROJECT_CREATED", self);
}

void set_name(nb::handle self, nb::handle value) { set_and_store(self, &Project::_name, value); }

void set_selection_criteria(nb::handle self, nb::handle value) {
  set_and_store(self, &Project::_selection_criteria, value);
}

// Two projects are equal when their names are, whatever their ids; an object of another type gives
// False instead of an error.
bool project_equals(nb::handle self, nb::handle other) {
  if (!nb::isinstance<Project>(other)) return false;
  return project_of(self)._name.equal(project_of(other)._name);
}

// Hashes the name because equality compares it. A rename therefore changes the hash, so a project
// used as a dict key or set member should keep its name.
Py_hash_t project_hash(nb::handle self) { return nb::hash(project_of(self)._name); }

nb::str project_repr(nb::handle self) {
  const Project& project = project_of(self);
  std::string text = "<PELLAR:Project [" + nb::cast<std::string>(nb::str(project.id)) + "] \"" +
                     nb::cast<std::string>(nb::str(project._name)) + "\">";
  // The size is passed so that a name containing a zero character is not cut short.
  return nb::str(text.c_str(), text.size());
}

nb::str project_repr_html(nb::handle self) {
  // Names and ids are the user's text: escaped so a notebook shows them as written.
  const Project& project = project_of(self);
  nb::object escape = common::py::cached_module("html").attr("escape");
  std::string text = "\n<h3>" + nb::cast<std::string>(escape(nb::str(project._name))) +
                     "</h3>\n<p>Project ID: " + nb::cast<std::string>(escape(nb::str(project.id))) + "</p>\n";
  return nb::str(text.c_str(), text.size());
}

// Passing the id is what marks the project as already stored. The KPIs are not read from the
// record.
nb::object project_from_record(nb::handle cls, nb::handle record) {
  nb::object name = record.attr("name");
  nb::object id = record.attr("id");
  nb::object selection_criteria = record.attr("selection_criteria");
  return cls(name, "_id"_a = id, "selection_criteria"_a = selection_criteria);
}

// Reads by item instead of by attribute, and takes only the name and the id; the selection
// criteria are not passed on.
nb::object project_from_json(nb::handle cls, nb::handle record) {
  nb::object name = record["name"];
  nb::object id = record["id"];
  return cls(name, "_id"_a = id);
}

nb::object project_record(nb::handle self, nb::handle session) {
  return db::py::session_get(db::py::thread_session(session), db::py::record_class(*db::find_table("project")),
                             project_of(self).id);
}

// Merges one pipeline run into the project's KPI map, then announces the result. Arguments that
// are None, zero or empty leave their entries as they are.
void update_kpis(nb::handle self, nb::handle types_pipeline_run, nb::handle nr_pipelines_run,
                 nb::handle nr_issues_found, nb::handle nr_issues_tested, nb::handle data_pipeline_kpis,
                 nb::handle debias_pipeline_kpis, nb::handle pipeline_object) {
  nb::object kpis = project_of(self).kpis;
  if (common::py::truth(types_pipeline_run)) {
    for (nb::handle type : types_pipeline_run) kpis["types_pipeline_run"].attr("append")(type);
  }
  // The keys of a dict are unique and keep insertion order, so repeats go and first positions
  // stay: a, b with a appended becomes a, b. The entry is a new list afterwards, so a reference to
  // the former one no longer follows the project.
  kpis["types_pipeline_run"] =
      nb::list(common::py::cached_module("builtins").attr("dict").attr("fromkeys")(kpis["types_pipeline_run"]));
  const std::pair<const char*, nb::handle> counters[] = {{"nr_pipelines_run", nr_pipelines_run},
                                                         {"nr_issues_found", nr_issues_found},
                                                         {"nr_issues_tested", nr_issues_tested}};
  for (const auto& [key, value] : counters) {
    if (!common::py::truth(value)) continue;
    // Python's own addition keeps the operands' number types; it returns a new reference, hence
    // the steal below, or null with the Python error set.
    PyObject* sum = PyNumber_Add(nb::object(kpis[key]).ptr(), value.ptr());
    if (sum == nullptr) throw nb::python_error();
    kpis[key] = nb::steal(sum);
  }
  const bool data = common::py::truth(data_pipeline_kpis);
  const bool debias = common::py::truth(debias_pipeline_kpis);
  if (data) kpis["data_pipeline_kpis"].attr("append")(data_pipeline_kpis);
  if (debias) kpis["debias_pipeline_kpis"].attr("append")(debias_pipeline_kpis);
  if (debias) {
    // No pipeline of this library records itself as a project's final one: the call is
    // made only on an object that offers it.
    if (!pipeline_object.is_none() && nb::hasattr(pipeline_object, "assign_final")) {
      pipeline_object.attr("assign_final")();
    }
    // Asked after assign_final, so the answer reflects what that call did. While there is no final
    // pipeline, the newest debias entry supplies the headline values.
    if (self.attr("get_final_pipeline")().is_none()) {
      for (const char* key : kDebiasValues) {
        nb::object value = debias_pipeline_kpis[key];
        kpis[key] = value;
      }
    }
  }
  // The data figures follow the initial pipeline in the same way: they are overwritten by each
  // data entry until one exists.
  if (data && self.attr("get_initial_pipeline")().is_none()) {
    for (const char* key : kDataValues) {
      nb::object value = data_pipeline_kpis[key];
      kpis[key] = value;
    }
  }
  raise("PROJECT_KPIS_UPDATED", self, kpis);
}

// The map must hold only what json can write; another kind of value makes dumps raise.
nb::object get_kpis(nb::handle self) {
  return common::py::cached_module("json").attr("dumps")(project_of(self).kpis, "indent"_a = 2);
}

nb::object get_kpis_dataframe(nb::handle self) {
  nb::object kpis = project_of(self).kpis;
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object frame = pandas.attr("DataFrame");
  auto part = [&](const char* key) -> nb::object {
    nb::object entries = kpis.attr("get")(key);
    // A missing or empty list becomes an empty frame, so concat still receives two frames.
    if (entries.is_none() || !common::py::truth(entries)) return frame();
    return frame(entries);
  };
  nb::object joined = pandas.attr("concat")(nb::make_tuple(part("data_pipeline_kpis"), part("debias_pipeline_kpis")));
  // Each part numbers its rows from 0: two data entries and one debias entry give 0, 1, 0,
  // renumbered here to 0, 1, 2.
  return joined.attr("reset_index")("drop"_a = true);
}

// The dataset's name is the text of the project's id, not the project's name.
void submit_data_summary(nb::handle self, nb::handle data) {
  // The summary stays in the local database: a dataset of the frame, named after the
  // project, charted by the summary histograms.
  nb::object dataset = nb::type<datasets::py::SimpleDatasetBuilder>().attr("dataset")(
      "features"_a = data, "name"_a = nb::str(project_of(self).id), "register_creation"_a = false);
  db::py::generate_summary_histograms(dataset, nb::int_(15));
}

nb::list get_all_projects() {
  nb::list projects;
  nb::set names;
  nb::handle cls = nb::type<Project>();
  for (nb::handle row : db::py::query_all_ordered(project_query(), "created, id")) {
    nb::object name = row.attr("name");
    // The first row of a name wins in created, id order: rows churn, risk, churn give two
    // projects, the first churn and risk.
    if (names.contains(name)) continue;
    names.add(name);
    projects.append(project_from_record(cls, row));
  }
  return projects;
}

// The ellipsis stands for an argument left out, and is tested first so that it gets its own
// message instead of the wrong-type one. The same handle comes back, with no new reference.
nb::handle checked_project_name(nb::handle name) {
  if (name.is(nb::ellipsis())) {
    throw common::TypeMismatch(
        "open() needs the project's name: open(\"churn\") opens the project named \"churn\", creating it on "
        "first use.");
  }
  // A name of another type would make a new project at every call: the stored name is text.
  if (!PyUnicode_Check(name.ptr())) {
    throw common::TypeMismatch(
        "open() takes the project's name as text, such as open(\"churn\"); got a value of type " +
        common::py::text_of(nb::type_name(name.type())) + ".");
  }
  return name;
}

// Only None is refused; open_project judges other values by their truth.
nb::handle checked_create_if_missing(nb::handle create_if_missing) {
  if (create_if_missing.is_none()) {
    throw common::TypeMismatch(
        "open()'s create_if_missing is True (make the project when none has the name) or False (refuse an "
        "unknown name); got None.");
  }
  return create_if_missing;
}

nb::typed<nb::object, Project> open_project(nb::handle name, nb::handle create_if_missing) {
  // The look-up and the creation are one write transaction: two processes opening the same
  // new name make one row.
  nb::object session = db::py::thread_session(db::py::get_session());
  // The owner of a new project is made (and committed) first, so that nothing commits
  // between the look-up and the project's own row.
  db::py::user_get_current_user(session);
  // Taken before the look-up, so no other writer can add the name between the search and the
  // insert. Each path below must end the transaction by a commit or a rollback.
  db::py::begin_write(session);
  try {
    for (nb::handle project : get_all_projects()) {
      if (project_of(project)._name.equal(name)) {
        // Nothing was changed, but the commit is needed to end the write transaction.
        db::py::session_commit(session);
        return nb::borrow(project);
      }
    }
    if (common::py::truth(create_if_missing)) {
      // Built without an id, so the constructor raises the creation event while the transaction is
      // still open.
      nb::object created = nb::type<Project>()(name);
      // The creation handler commits; without one the transaction still ends here.
      db::py::session_commit(session);
      return created;
    }
  } catch (...) {
    try {
      db::py::session_rollback(session);
    } catch (...) {
      // the original error matters more
    }
    throw;
  }
  // Reached only when the name is unknown and creation was declined; the transaction ends before
  // the error is raised.
  db::py::session_commit(session);
  std::string message = "No existing project '" + nb::cast<std::string>(nb::str(name)) + "'";
  PyErr_SetString(PyExc_FileNotFoundError, message.c_str());
  throw nb::python_error();
}

}  // namespace pellar::core::projects::py
