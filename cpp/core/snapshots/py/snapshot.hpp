#pragma once

#include <utility>

#include "common/py/nb.hpp"
#include "core/snapshots/snapshot_keywords.hpp"

namespace pellar::core::snapshots::py {

// `Snapshot`: a dataset, an optional comparison dataset, a model and bias parameters bound
// to a project, with one scan operation per kind of scan. A new snapshot (no id) is ranked
// when it asks for it and stored through the "snapshot-created" event, which gives it its
// id; a snapshot with an id was read back and is left alone.

inline constexpr const char* kSnapshotsModule = "pellar_navlet.core.snapshots.snapshots";
/// The keys under which the binder holds the stage and status enumerations of snapshots.
inline constexpr const char* kSnapshotStageKey = "snapshots.SnapshotStage";
inline constexpr const char* kSnapshotStatusKey = "snapshots.SnapshotStatus";

class Snapshot {
 public:
  nb::object id, name, dataset, model, project, comparison_dataset, bias_params, stage, status, store,
      significant_features, generate_data_profiles, enable_significance_calculation, pipeline_id, run_id;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// One field of a snapshot: the member of the library's own Snapshot (or of a subclass that
/// kept that field), else the attribute of the field's name (a subclass that replaced it,
/// another kind of snapshot, a stand-in).
nb::object snapshot_field(nb::handle snapshot, nb::object Snapshot::* member);

/// The construction hook: rank (when asked) and store a new snapshot.
void snapshot_post_init(nb::handle self);

/// Equality by a present id; the hash of the id.
bool snapshot_equals(nb::handle self, nb::handle other);
Py_hash_t snapshot_hash(nb::handle self);

/// "Snapshot(id=..., name=..., ...)": every field as its own text form.
nb::str snapshot_repr(nb::handle self);

/// Read-back snapshots from a stored row or its JSON form.
nb::object snapshot_from_record(nb::handle cls, nb::handle record, nb::handle project);
nb::object snapshot_from_json(nb::handle cls, nb::handle record_json, nb::handle project);

/// The permutation-importance ranking of the dataset's features (at most 20 names kept).
void calculate_significant_features(nb::handle self);

/// The stored scans of this snapshot, read back.
nb::list get_all_scans(nb::handle self);

/// The snapshot's Great Expectations validator.
nb::object snapshot_get_validator(nb::handle self);

/// Adds every scan operation to the class `cls`.
void add_snapshot_scan_operations(nb::handle cls);

/// `SnapshotManager`: creates snapshots of one project and finds its stored ones.
class SnapshotManager {
 public:
  explicit SnapshotManager(nb::object project) : _project(std::move(project)) {}
  nb::object _project;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The fields every manager's `create` sets (the pipeline and run as `pipeline_and_run` gives
/// them), then the caller's further keywords, each refused that the snapshot `made` does not take.
nb::dict created_fields(CreatedSnapshot made, nb::handle name, nb::handle dataset, nb::handle comparison_dataset,
                        nb::handle project, nb::handle pipeline_id, nb::handle pipeline_run_id,
                        const nb::kwargs& params);

/// The pipeline and run ids of a new snapshot: the given ones, else those of the pipeline
/// run in force (`get_pipeline_details()`), else None.
std::pair<nb::object, nb::object> pipeline_and_run(nb::handle pipeline_id, nb::handle pipeline_run_id);

nb::typed<nb::object, Snapshot> manager_create(nb::handle self, nb::handle name, nb::handle dataset, nb::handle model,
                                               nb::handle comparison_dataset, nb::handle generate_data_profiles,
                                               nb::handle enable_significance_calculation, nb::handle pipeline_id,
                                               nb::handle pipeline_run_id, nb::kwargs params);
nb::object manager_get_by_id(nb::handle self, nb::handle snapshot_id);
nb::object manager_get_by_name(nb::handle self, nb::handle name);
nb::list manager_get_all(nb::handle self);

}  // namespace pellar::core::snapshots::py
