/*
 * Builds, ranks, compares and reads back the snapshots that the Python classes `Snapshot` and
 * `SnapshotManager` expose. A manager's `create` checks the caller's options, gathers them into
 * one keyword dict and calls the `Snapshot` class; the construction hook then refuses unusable
 * parts, ranks the features when asked and raises the event for the new snapshot. Look-ups go the
 * other way: a query limited to the manager's project yields rows, and each row becomes a snapshot
 * without dataset or model. The id tells the two paths apart: None marks a new snapshot, and one
 * with an id passes the hook untouched.
 */
#include "core/snapshots/py/snapshot.hpp"
#include "common/py/checked_objects.hpp"

#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/class_members.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/db/py/handlers.hpp"
#include "core/expectations/py/expectations_bridge.hpp"
#include "core/db/py/records.hpp"
#include "core/db/py/session.hpp"
#include "core/db/schema.hpp"
#include "core/scans/py/scan_records.hpp"
#include "common/py/event_bus.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/config/py/config_stacks.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/snapshot_keywords.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"

namespace pellar::core::snapshots::py {

using namespace nb::literals;

namespace {

// Every field of a snapshot, in its declared order, with its member.
struct SnapshotField {
  // Both the Python attribute that `snapshot_field` falls back to and the label that
  // `snapshot_repr` prints.
  const char* name;
  nb::object Snapshot::* member;
};
// `snapshot_field` finds a field's name here by its member pointer, so a member without an entry
// would leave that name null. A new field therefore needs an entry here as well as a place in
// `traverse` and `clear`.
constexpr SnapshotField kFields[] = {
    {"id", &Snapshot::id},
    {"name", &Snapshot::name},
    {"dataset", &Snapshot::dataset},
    {"model", &Snapshot::model},
    {"project", &Snapshot::project},
    {"comparison_dataset", &Snapshot::comparison_dataset},
    {"bias_params", &Snapshot::bias_params},
    {"stage", &Snapshot::stage},
    {"status", &Snapshot::status},
    {"store", &Snapshot::store},
    {"significant_features", &Snapshot::significant_features},
    {"generate_data_profiles", &Snapshot::generate_data_profiles},
    {"enable_significance_calculation", &Snapshot::enable_significance_calculation},
    {"pipeline_id", &Snapshot::pipeline_id},
    {"run_id", &Snapshot::run_id},
};

// At most this many names are kept by a ranking; 30 shuffles per feature, seed 0.
constexpr std::size_t kMaxSignificantFeatures = 20;
constexpr int kPermutationRepeats = 30;

nb::object stored_order_rows(nb::handle query) { return db::py::query_all_ordered(query, "created, id"); }

// `table` must be a name the schema knows, because the result of `find_table` is dereferenced
// without a check. The query runs on the session of the calling thread.
nb::object session_query(const char* table) {
  nb::object session = db::py::thread_session(db::py::get_session());
  return db::py::session_query(session, db::py::record_class(*db::find_table(table)));
}

}  // namespace

// Reports every object the snapshot holds to Python's cycle collector. A member left out here
// could keep a reference cycle through it, such as one by way of the project, from being found.
int Snapshot::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, id, name, dataset, model, project, comparison_dataset, bias_params, stage,
                               status, store, significant_features, generate_data_profiles,
                               enable_significance_calculation, pipeline_id, run_id);
}

// Breaks cycles by dropping the same members that `traverse` visits. They end up as invalid
// handles, not as None, so an `is_none()` test alone doesn't recognise a cleared field.
void Snapshot::clear() {
  for (nb::object* field :
       {&id, &name, &dataset, &model, &project, &comparison_dataset, &bias_params, &stage, &status, &store,
        &significant_features, &generate_data_profiles, &enable_significance_calculation, &pipeline_id, &run_id}) {
    *field = nb::object();
  }
}

namespace {

// What a value given in place of a dataset or a model is: a frame, series or array (of
// pandas, Polars, NumPy or Spark), a fitted estimator, or something else.
GivenInstead given_instead(nb::handle value) {
  nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())));
  // A class without `__module__` reads as an empty text, which matches none of the prefixes below.
  const std::string module = nb::cast<std::string>(nb::str(nb::getattr(type, "__module__", nb::str(""))));
  for (const char* frames : {"pandas", "polars", "numpy", "pyspark"}) {
    const std::string prefix(frames);
    // Matches the package itself or a module inside it: "pandas.core.frame" begins with "pandas."
    // and counts, while a package called "pandas_extra" does not.
    if (module == prefix || module.rfind(prefix + ".", 0) == 0) return GivenInstead::kFrame;
  }
  // Both methods are required, and frames have been ruled out by now. Since this asks only for
  // attributes, an estimator class passed without being instantiated counts too.
  if (nb::hasattr(value, "predict") && nb::hasattr(value, "fit")) return GivenInstead::kEstimator;
  return GivenInstead::kOther;
}

std::string given_type_name(nb::handle value) {
  nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())));
  return nb::cast<std::string>(nb::str(nb::getattr(type, "__qualname__", nb::str("value"))));
}

// A new snapshot's datasets and model are what the snapshot reads them as: a dataset (or a
// stand-in with the dataset's feature names), a model (or a stand-in with the model's NAME).
// A frame or an estimator given in their place is refused with what to pass instead.
void refuse_unusable_parts(const Snapshot& snapshot) {
  const struct {
    const char* field;
    const nb::object& value;
  } parts[] = {{"dataset", snapshot.dataset}, {"comparison_dataset", snapshot.comparison_dataset}};
  for (const auto& part : parts) {
    // Both datasets may be absent, so an unset value or None passes. The attribute test comes last
    // and lets through objects that are no library dataset but offer `feature_names`.
    if (!part.value.is_valid() || part.value.is_none() || datasets::py::is_dataset(part.value) ||
        nb::hasattr(part.value, "feature_names")) {
      continue;
    }
    throw common::TypeMismatch(
        not_a_dataset_refusal(part.field, given_type_name(part.value), given_instead(part.value)));
  }
  const nb::object& model = snapshot.model;
  // A bare estimator usually has no `NAME`, so it ends here, and `given_instead` picks the wording
  // that fits it.
  if (model.is_valid() && !model.is_none() && !nb::hasattr(model, "NAME")) {
    throw common::TypeMismatch(not_a_model_refusal(given_type_name(model), given_instead(model)));
  }
}

}  // namespace

// The order matters. The parts are checked first because the ranking reads the dataset and may fit
// the model; the ranking comes before the event so that the event's handlers see the ranked
// features. If either step throws, no event is raised.
void snapshot_post_init(nb::handle self) {
  const Snapshot& snapshot = nb::cast<const Snapshot&>(self);
  // Snapshots read back from the database carry their id and stop here; otherwise each look-up
  // would announce them as newly created.
  if (!snapshot.id.is_none()) return;
  refuse_unusable_parts(snapshot);
  if (common::py::truth(snapshot.enable_significance_calculation)) calculate_significant_features(self);
  common::py::raise_event("SNAPSHOT_CREATED", self);
}

nb::object snapshot_field(nb::handle snapshot, nb::object Snapshot::* member) {
  const char* name = nullptr;
  for (const SnapshotField& field : kFields) {
    if (field.member == member) name = field.name;
  }
  // The member is read directly only when the object's class still has the library's own field. A
  // subclass that redefines `dataset` as a property, for example, is asked through its attribute
  // below, so its version wins.
  if (nb::isinstance<Snapshot>(snapshot) &&
      common::py::keeps_members(snapshot.type(), nb::type<Snapshot>(), std::span<const char* const>(&name, 1))) {
    return nb::cast<const Snapshot&>(snapshot).*member;
  }
  return snapshot.attr(name);
}

// Two snapshots without an id are unequal, and such a snapshot is not even equal to itself by this
// test. Otherwise the ids alone decide: snapshots with the same id are equal even when one holds a
// dataset and the other was read back without it.
bool snapshot_equals(nb::handle self, nb::handle other) {
  if (!nb::isinstance<Snapshot>(other)) return false;
  const Snapshot& mine = nb::cast<const Snapshot&>(self);
  if (mine.id.is_none()) return false;
  return mine.id.equal(nb::cast<const Snapshot&>(other).id);
}

// The hash follows the id and changes when the id is assigned, so a snapshot should enter a set or
// serve as a dict key only once it has its id.
Py_hash_t snapshot_hash(nb::handle self) { return nb::hash(nb::cast<const Snapshot&>(self).id); }

// Uses the name of the object's actual class, so a subclass prints its own, and reads each field
// through `snapshot_field`, so replaced fields print their replacement.
nb::str snapshot_repr(nb::handle self) {
  std::string text = nb::cast<std::string>(nb::str(type_name_of(self.type()))) + "(";
  bool first = true;
  for (const SnapshotField& field : kFields) {
    if (!first) text += ", ";
    first = false;
    text += field.name;
    text += "=";
    text += nb::cast<std::string>(nb::repr(snapshot_field(self, field.member)));
  }
  text += ")";
  // The explicit length keeps text that follows a NUL character inside a field.
  return nb::str(text.c_str(), text.size());
}

// Dataset, comparison dataset, model and bias parameters are passed as None because the row offers
// none of them here. Fields not named in the call, such as `store`, are left to the defaults of
// `cls`. The stored feature text is split back into names.
nb::object snapshot_from_record(nb::handle cls, nb::handle record, nb::handle project) {
  return cls("id"_a = nb::object(record.attr("id")), "name"_a = nb::object(record.attr("name")),
             "dataset"_a = nb::none(), "model"_a = nb::none(), "project"_a = project,
             "comparison_dataset"_a = nb::none(), "bias_params"_a = nb::none(),
             "stage"_a = nb::object(record.attr("stage")), "status"_a = nb::object(record.attr("status")),
             "significant_features"_a = db::py::split_significant_features(record.attr("significant_features")),
             "pipeline_id"_a = nb::object(record.attr("pipeline_id")), "run_id"_a = nb::object(record.attr("run_id")));
}

// Gives the same fields as `snapshot_from_record`, read by key instead of by attribute. All keys
// are read before `cls` is called, so a missing one fails before any object is built.
nb::object snapshot_from_json(nb::handle cls, nb::handle record_json, nb::handle project) {
  nb::object id = record_json["id"];
  nb::object name = record_json["name"];
  nb::object stage = record_json["stage"];
  nb::object status = record_json["status"];
  nb::object features = db::py::split_significant_features(record_json["significant_features"]);
  nb::object pipeline_id = record_json["pipeline_id"];
  nb::object run_id = record_json["run_id"];
  return cls("id"_a = id, "name"_a = name, "dataset"_a = nb::none(), "model"_a = nb::none(), "project"_a = project,
             "comparison_dataset"_a = nb::none(), "bias_params"_a = nb::none(), "stage"_a = stage, "status"_a = status,
             "significant_features"_a = features, "pipeline_id"_a = pipeline_id, "run_id"_a = run_id);
}

// Ranks by how much the model's score on the validation data drops when one feature's values are
// shuffled. Does nothing for a dataset of another backend than pandas or without a model.
// `significant_features` must already hold a list, because names are appended to it.
void calculate_significant_features(nb::handle self) {
  Snapshot& snapshot = nb::cast<Snapshot&>(self);
  nb::object dataset = snapshot.dataset;
  nb::object pandas_backend = nb::cast(datasets::DataBackend::PANDAS);
  if (!dataset.attr("data_backend").equal(pandas_backend)) return;
  if (snapshot.model.is_none()) return;
  nb::object model = snapshot.model;
  // An unfitted model is fitted in place on the training part, so the caller's model object is
  // changed by the ranking.
  if (model.attr("model_fitted").is_none())
    model.attr("fit")(dataset.attr("features_training"), dataset.attr("target_training"));
  nb::object x = dataset.attr("features_validation");
  nb::object y = dataset.attr("target_validation");
  // The positions ranked below index the columns of `x`, so these names must stand in the same
  // order as those columns.
  nb::object names = ScanDataset(dataset).feature_names();
  // scikit-learn's permutation importance scores through the wrapper's own `score`.
  nb::object importance =
      common::py::cached_module("sklearn.inspection")
          .attr("permutation_importance")(model, x, y, "n_repeats"_a = kPermutationRepeats, "random_state"_a = 0);
  // `argsort` sorts ascending and the slice with step -1 reverses it: mean importances 0.1, 0.5,
  // 0.3 give positions 0, 2, 1 and, reversed, 1, 2, 0, the most important first.
  nb::object order =
      importance.attr("importances_mean").attr("argsort")()[nb::slice(nb::none(), nb::none(), nb::int_(-1))];
  nb::object target = snapshot.significant_features;
  // Appends to the list the snapshot already holds, so names present beforehand stay in front and
  // count toward the limit.
  for (nb::handle position : order) target.attr("append")(names[position]);
  if (nb::len(target) > kMaxSignificantFeatures) {
    // Slicing makes a new list: with 25 ranked names the snapshot gets the first 20, while the
    // list it held before keeps all 25.
    snapshot.significant_features =
        nb::list(target[nb::slice(nb::none(), nb::int_(kMaxSignificantFeatures), nb::none())]);
  }
}

nb::list get_all_scans(nb::handle self) {
  const Snapshot& snapshot = nb::cast<const Snapshot&>(self);
  nb::list scans = common::py::new_list();
  // A snapshot without a usable id can have no stored scans, so the empty list is returned without
  // touching the database.
  if (snapshot.id.is_none() || !common::py::truth(snapshot.id)) return scans;
  nb::object query = session_query("scan").attr("filter_by")("snapshot_id"_a = snapshot.id);
  for (nb::handle row : stored_order_rows(query)) scans.append(scans::py::scan_from_record(row));
  return scans;
}

nb::object snapshot_get_validator(nb::handle self) {
  // Goes through `snapshot_field` so that a subclass supplying its own `dataset` is validated on
  // that one.
  return expectations::py::get_validator(snapshot_field(self, &Snapshot::dataset), nb::none());
}

int SnapshotManager::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, _project); }

void SnapshotManager::clear() { _project = nb::object(); }

namespace {

// Throws at the first keyword the kind of snapshot `made` does not take; an empty answer from
// `create_keyword_refusal` means the keyword is accepted.
void refuse_create_keywords(CreatedSnapshot made, const nb::kwargs& params) {
  for (auto [key, value] : params) {
    const std::optional<std::string> refusal = create_keyword_refusal(made, nb::cast<std::string>(nb::str(key)));
    if (refusal) throw common::TypeMismatch(*refusal);
  }
}

}  // namespace

nb::dict created_fields(CreatedSnapshot made, nb::handle name, nb::handle dataset, nb::handle comparison_dataset,
                        nb::handle project, nb::handle pipeline_id, nb::handle pipeline_run_id,
                        const nb::kwargs& params) {
  refuse_create_keywords(made, params);
  auto [pipeline, run] = pipeline_and_run(pipeline_id, pipeline_run_id);
  nb::dict fields = common::py::new_dict();
  // The None id is what makes the construction hook treat the result as new.
  fields["id"] = nb::none();
  fields["name"] = name;
  fields["dataset"] = dataset;
  fields["comparison_dataset"] = comparison_dataset;
  fields["project"] = project;
  fields["pipeline_id"] = pipeline;
  fields["run_id"] = run;
  // Written last, so an accepted keyword that repeats one of the fields above replaces its value.
  for (auto [key, value] : params) fields[key] = value;
  return fields;
}

// Each id is filled on its own: given "p1" and None while a run with id "r7" is in force, the
// answer is "p1" and "r7". A given id is never overridden.
std::pair<nb::object, nb::object> pipeline_and_run(nb::handle pipeline_id, nb::handle pipeline_run_id) {
  nb::object details = config::py::get_pipeline_details();
  nb::object pipeline = nb::borrow(pipeline_id);
  nb::object run = nb::borrow(pipeline_run_id);
  if (!details.is_none()) {
    if (pipeline.is_none()) pipeline = details.attr("name");
    if (run.is_none()) run = details.attr("run_id");
  }
  return {pipeline, run};
}

nb::typed<nb::object, Snapshot> manager_create(nb::handle self, nb::handle name, nb::handle dataset, nb::handle model,
                                               nb::handle comparison_dataset, nb::handle generate_data_profiles,
                                               nb::handle enable_significance_calculation, nb::handle pipeline_id,
                                               nb::handle pipeline_run_id, nb::kwargs params) {
  std::vector<std::string> missing;
  const struct {
    const char* option;
    nb::handle value;
  } required[] = {{"name", name}, {"dataset", dataset}, {"model", model}};
  for (const auto& option : required) {
    // The ellipsis stands for an option that was not passed, which keeps an explicit `model=None`
    // distinct from leaving the model out. All missing names are collected so that one error lists
    // them together.
    if (option.value.is(nb::ellipsis())) missing.emplace_back(option.option);
  }
  // A misspelt option is named before the options it leaves out.
  refuse_create_keywords(CreatedSnapshot::kSnapshot, params);
  if (!missing.empty()) throw common::TypeMismatch(missing_create_options_refusal(missing));
  nb::dict fields =
      created_fields(CreatedSnapshot::kSnapshot, name, dataset, comparison_dataset,
                     nb::cast<const SnapshotManager&>(self)._project, pipeline_id, pipeline_run_id, params);
  fields["model"] = model;
  fields["generate_data_profiles"] = generate_data_profiles;
  fields["enable_significance_calculation"] = enable_significance_calculation;
  // Calling the class runs the construction hook, so the checks, the ranking and the event all
  // happen before this returns.
  return nb::type<Snapshot>()(**fields);
}

// Look-ups stay within the manager's project and read rows in a fixed order (the oldest
// first, then by id), so the same database always answers the same snapshot.
namespace {

// The first snapshot of the manager's project whose stored row has `key` equal to `value`, or None.
nb::object first_snapshot(nb::handle self, const char* key, nb::handle value) {
  nb::object project = nb::cast<const SnapshotManager&>(self)._project;
  nb::dict match = common::py::new_dict();
  match[key] = value;
  // With the project in the filter, the id of another project's snapshot answers None.
  match["project_id"] = project.attr("id");
  nb::object row = db::py::query_first_ordered(session_query("snapshot").attr("filter_by")(**match), "created, id");
  if (row.is_none()) return nb::none();
  return snapshot_from_record(nb::type<Snapshot>(), row, project);
}

}  // namespace

nb::object manager_get_by_id(nb::handle self, nb::handle snapshot_id) {
  return first_snapshot(self, "id", snapshot_id);
}

// Names may repeat within a project; the oldest snapshot of that name is then the answer.
nb::object manager_get_by_name(nb::handle self, nb::handle name) { return first_snapshot(self, "name", name); }

nb::list manager_get_all(nb::handle self) {
  nb::object project = nb::cast<const SnapshotManager&>(self)._project;
  nb::object project_id = project.attr("id");
  nb::object query = session_query("snapshot").attr("filter_by")("project_id"_a = project_id);
  nb::list snapshots = common::py::new_list();
  nb::set seen = common::py::new_set();
  for (nb::handle row : stored_order_rows(query)) {
    nb::object id = row.attr("id");
    // Keeps the first row of each id: rows with ids a, b, a give two snapshots, a and b.
    if (seen.contains(id)) continue;
    seen.add(id);
    snapshots.append(snapshot_from_record(nb::type<Snapshot>(), row, project));
  }
  return snapshots;
}

}  // namespace pellar::core::snapshots::py
