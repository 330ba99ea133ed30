/*
 * Stores projects, datasets and snapshots as rows, checks whether the current user may run a
 * project's pipelines, and binds these handlers to events on the bus. A storing handler works
 * inside guarded, on the calling thread's session, and calls announce only after guarded has
 * returned, so a failed commit announces nothing. The dataset and snapshot handlers may meet rows
 * that exist already: they take TableLocks, look the rows up through get_or_create and commit
 * before the locks go. register_db_handlers needs both native modules held under their keys
 * beforehand, and it binds in table order.
 */
#include "core/db/py/handlers.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "core/config/py/config_stacks.hpp"
#include "core/db/feature_list_text.hpp"
#include "common/py/event_bus.hpp"
#include "core/db/py/handler_support.hpp"
#include "core/db/py/records.hpp"
#include "core/db/py/session.hpp"

namespace pellar::core::db::py {
namespace {

using namespace handler_support;

const common::py::Logger kLog("pellar_navlet.core.db.handlers");

// The data row of a dataset: known by its name (the dataset's id when the name is the
// empty text) and its overall checksum. `pending` holds the rows this call made already.
nb::object data_row(nb::handle session, nb::handle dataset, nb::list& pending) {
  nb::object name = attr(dataset, "name");
  if (nb::isinstance<nb::str>(name) && nb::len(name) == 0) name = attr(dataset, "id");
  nb::object hash = attr(dataset, "overall_checksum");
  // get_or_create hands back a new record without adding it to the session, so a second look-up in
  // the same call can't count on the query to find it. A snapshot whose dataset and comparison
  // dataset share name and checksum gets the same row for both from this list, not two new ones.
  for (nb::handle row : pending) {
    if (attr(row, "name").equal(name) && attr(row, "hash").equal(hash)) return nb::borrow(row);
  }
  nb::dict values;
  values["name"] = name;
  values["hash"] = hash;
  nb::object row = get_or_create(session, cls("data"), nb::borrow<nb::kwargs>(values));
  pending.append(row);
  return row;
}

}  // namespace

// Does nothing with the record. The table below binds it to DB_RECORD_CREATED, the event announce
// raises, and to the summary and profile events.
void push_content_to_dashboard(nb::handle) {}

void store_created_project(nb::handle project) {
  nb::object row;
  guarded([&](nb::handle session) {
    row = project_to_db(session, project);
    session_add(session, row);
    session_commit(session);
    // The id goes back to the library object because store_updated_project and the permission
    // check find the row by project.id.
    nb::setattr(project, "id", attr(row, "id"));
  });
  announce(row);
}

namespace {
// Gives a row or throws, so callers can use the result without a None check. They call it inside
// guarded, so a missing id also rolls back the thread's uncommitted work.
nb::object project_row(nb::handle session, nb::handle id) {
  nb::object row = session_get(session, cls("project"), id);
  if (row.is_none()) throw common::NotFound("No project row with id " + std::string(nb::str(id).c_str()));
  return row;
}
}  // namespace

void store_updated_project(nb::handle project) {
  nb::object row;
  guarded([&](nb::handle session) {
    row = project_row(session, attr(project, "id"));
    // Name and selection criteria are the two columns copied; the row's other columns keep their
    // values. The row was fetched through this session, so no session_add comes before the commit.
    nb::setattr(row, "name", attr(project, "name"));
    nb::setattr(row, "selection_criteria", attr(project, "_selection_criteria"));
    session_commit(session);
  });
  announce(row);
}

namespace {
// Commits the thread's work and announces the project row `id`, unchanged: the project
// table has no column for the KPIs nor for the final pipeline, which the library project
// keeps.
void announce_project_row(nb::handle id) {
  nb::object row;
  guarded([&](nb::handle session) {
    row = project_row(session, id);
    session_commit(session);
  });
  announce(row);
}
}  // namespace

void store_updated_kpis(nb::handle project, nb::handle) { announce_project_row(attr(project, "id")); }

void assign_final_pipeline(nb::handle pipeline) { announce_project_row(attr(pipeline, "project_id")); }

void validate_permissions_to_run_pipeline(nb::handle project) {
  // A convenience of a single-user local store, not access control: every project the
  // library writes is owned by the current user.
  guarded([&](nb::handle session) {
    nb::object user = user_get_current_user(session);
    nb::object id = attr(project, "id");
    // Leaves the lambda, not just this check: a project whose id is None or falsy (0 or an empty
    // text) has no row to look up, and its run_validated stays as it was.
    if (id.is_none() || !common::py::truth(id)) return;
    // Set to false before the look-up, so that a project with no row, which ends in NotFound
    // below, doesn't keep a true value from an earlier check.
    nb::setattr(project, "run_validated", nb::bool_(false));
    nb::object row = first_where(session, "project", {{"id", id}});
    if (row.is_none()) throw common::NotFound("No project row with id " + std::string(nb::str(id).c_str()));
    nb::object user_id = attr(user, "id");
    const bool owner = attr(row, "owner_id").equal(user_id);
    // Counts the user's contributor rows on this project that are not read-only. An owner passes
    // with a count of 0; another user needs at least 1, so a user with just a read-only row gets
    // false.
    const long long contributions =
        count_where(session, "contributor",
                    {{"project_id", attr(row, "id")}, {"user_id", user_id}, {"read_only", nb::bool_(false)}});
    nb::setattr(project, "run_validated", nb::bool_(owner || contributions >= 1));
  });
}

nb::object get_record(nb::handle session, nb::handle record_type, nb::kwargs values) {
  // Duplicates made before lookups were serialised are tolerated: the first row wins.
  return query_first(query_filter_by(session_query(thread_session(session), record_type), values));
}

// Look-up and constructor take the same values, so a record made here matches the same look-up
// once it is stored. The new record is neither added nor committed; that is the caller's part. Two
// callers could both find nothing and both create a row, so a caller that needs one row per set of
// values holds TableLocks on the table from before this call until its commit.
nb::object get_or_create(nb::handle session, nb::handle record_type, nb::kwargs values) {
  nb::object found = get_record(session, record_type, values);
  if (!found.is_none()) return found;
  return record_type(**values);
}

std::string join_significant_features(nb::handle names) {
  std::vector<std::string> texts;
  for (nb::handle name : names) texts.push_back(nb::cast<std::string>(name));
  return join_feature_names(texts);
}

nb::list split_significant_features(nb::handle text) {
  nb::list out;
  // A NULL column reads as None and gives an empty list.
  if (text.is_none()) return out;
  for (const std::string& name : split_feature_names(nb::cast<std::string>(text))) {
    out.append(nb::str(name.c_str(), name.size()));
  }
  return out;
}

void store_created_dataset(nb::handle adataset) {
  nb::object row;
  guarded([&](nb::handle session) {
    // Taken before the look-up and held past the commit, so another thread or process creating the
    // same data row waits and then finds this one.
    TableLocks locks(session, {"data"});
    nb::list pending;
    row = data_row(session, adataset, pending);
    // The label goes into a copy: the user's live configuration stays as it was.
    nb::object config = common::py::cached_module("copy").attr("deepcopy")(config_in_force(true));
    if (nb::isinstance<nb::dict>(config)) {
      nb::dict mapping = nb::borrow<nb::dict>(config);
      // The label is filled in only when the dataset section is a dict whose label is absent or
      // None: {"dataset": {}} gets the target name, while {"dataset": {"label": "y"}} keeps "y". A
      // configuration of another shape is stored as copied. `section` refers to the dict inside
      // `config`, so the write shows up there.
      if (mapping.contains("dataset") && nb::isinstance<nb::dict>(mapping["dataset"])) {
        nb::dict section = nb::borrow<nb::dict>(mapping["dataset"]);
        if (!section.contains("label") || nb::borrow(section["label"]).is_none()) {
          section["label"] = attr(adataset, "target_name");
        }
      }
    }
    nb::dict values;
    values["config_details"] = config;
    // Applies to a found row as well as a new one: storing the same dataset again gives its row a
    // new dataconfig record.
    nb::setattr(row, "config", cls("dataconfig")(**values));
    session_add(session, row);
    session_commit(session);
  });
  announce(row);
}

void store_created_snapshot(nb::handle snapshot) {
  nb::object row;
  guarded([&](nb::handle session) {
    nb::object dataset = attr(snapshot, "dataset");
    nb::object comparison = attr(snapshot, "comparison_dataset");
    nb::object model = attr(snapshot, "model");
    // Both tables are named in one call, before the first look-up, because the data rows and the
    // model row are found or made in the same transaction.
    TableLocks locks(session, {"data", "model"});
    nb::list pending;
    nb::object data = data_row(session, dataset, pending);
    nb::object comparison_data = comparison.is_none() ? nb::none() : data_row(session, comparison, pending);
    nb::object model_row = nb::none();
    if (!model.is_none()) {
      nb::dict values;
      // A model row is known by architecture and label alone, so two models that agree on both
      // share one row. A snapshot without a model is stored with None here.
      values["architecture"] = attr(model, "NAME");
      values["label"] = attr(model, "model_label");
      model_row = get_or_create(session, cls("model"), nb::borrow<nb::kwargs>(values));
    }
    nb::dict values;
    values["name"] = attr(snapshot, "name");
    values["pipeline_id"] = attr(snapshot, "pipeline_id");
    values["run_id"] = attr(snapshot, "run_id");
    values["data"] = data;
    values["comparison_data"] = comparison_data;
    values["model"] = model_row;
    values["project_id"] = attr(attr(snapshot, "project"), "id");
    values["stage"] = attr(snapshot, "stage");
    values["status"] = attr(snapshot, "status");
    values["significant_features"] = nb::str(join_significant_features(attr(snapshot, "significant_features")).c_str());
    row = cls("snapshot")(**values);
    session_add(session, row);
    session_commit(session);
    // scan_started reads this id to link scans to the snapshot and to number them, so it must be
    // set before a scan of the snapshot starts.
    nb::setattr(snapshot, "id", attr(row, "id"));
  });
  announce(row);
}

namespace {
bool db_handlers_registered = false;  // read and written with the GIL held
}  // namespace

void ensure_db_handlers() {
  if (!db_handlers_registered) register_db_handlers();
}

void register_db_handlers() {
  nb::object handlers = common::py::held_object(kDbHandlersModuleKey);
  nb::object charting = common::py::held_object(kChartingModuleKey);
  const std::pair<const char*, nb::object> table[] = {
      {"PROJECT_CREATED", handlers.attr("store_created_project")},
      {"PROJECT_UPDATED", handlers.attr("store_updated_project")},
      {"PROJECT_KPIS_UPDATED", handlers.attr("store_updated_kpis")},
      {"DB_RECORD_CREATED", handlers.attr("push_content_to_dashboard")},
      {"VALIDATE_PERMISSIONS_TO_RUN_PIPELINE", handlers.attr("validate_permissions_to_run_pipeline")},
      // A new snapshot's summaries and profiles are stored before the snapshot itself: they
      // belong to its datasets' contents, so when one of them cannot be written (a full disk)
      // the snapshot, which the caller is told failed, is not stored either.
      {"SNAPSHOT_CREATED", charting.attr("record_distributions")},
      {"SNAPSHOT_CREATED", charting.attr("record_dataprofile")},
      {"SNAPSHOT_CREATED", handlers.attr("store_created_snapshot")},
      {"SCAN_STARTED", handlers.attr("scan_started")},
      {"SCAN_FINISHED", handlers.attr("scan_finished")},
      {"SCAN_EXECUTION_FINISHED", handlers.attr("scan_execution_finished")},
      {"SUMMARY_CREATED", handlers.attr("push_content_to_dashboard")},
      {"DATA_PROFILE_CREATED", handlers.attr("push_content_to_dashboard")},
      {"DATASET_CREATED", handlers.attr("store_created_dataset")},
  };
  // Registers in table order, which is what puts the two charting handlers ahead of
  // store_created_snapshot for SNAPSHOT_CREATED.
  for (const auto& [event, handler] : table) common::py::register_event_handler(event, handler);
  // Set last: if a registration throws, the flag stays false and the next ensure_db_handlers goes
  // through the whole table again.
  db_handlers_registered = true;
}

}  // namespace pellar::core::db::py
