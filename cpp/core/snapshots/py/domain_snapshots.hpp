#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// The domain snapshot kinds: embeddings, recommender and time-series snapshots. Each binds
// one dataset of its kind (and an optional comparison dataset) to a project and offers one
// scan; none is stored. Each kind is its own class, so equality holds within a kind only.

enum class DomainKind { kEmbeddings, kRecommender, kTimeseries };

class DomainSnapshotFields {
 public:
  nb::object project, id, name, dataset, comparison_dataset, pipeline_id, run_id, status, store;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

template <DomainKind K>
class DomainSnapshot : public DomainSnapshotFields {
 public:
  /// Equal snapshots: both of this kind, with the same id, which is set.
  bool equals(nb::handle other) const {
    if (!nb::isinstance<DomainSnapshot>(other) || id.is_none()) return false;
    return id.equal(nb::cast<const DomainSnapshot&>(other).id);
  }
};

/// The manager of one kind: keeps its project.
class DomainManagerFields {
 public:
  nb::object _project;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

template <DomainKind K>
class DomainSnapshotManager : public DomainManagerFields {};

/// "Kind(project=..., id=..., ...)".
nb::str domain_repr(nb::handle self);

/// The kind's `from_json`: the five stored keys, no datasets.
nb::object domain_from_json(nb::handle cls, nb::handle record_json, nb::handle project);

/// `create` of the embeddings and time-series managers.
nb::object create_with_details(nb::handle snapshot_type, nb::handle self, nb::handle name, nb::handle dataset,
                               nb::handle comparison_dataset, nb::handle pipeline_details, nb::handle status);

/// `create` of the recommender manager.
nb::object create_recommender(nb::handle snapshot_type, nb::handle self, nb::handle name, nb::handle dataset,
                              nb::handle comparison_dataset, nb::handle pipeline_id, nb::handle pipeline_run_id,
                              nb::kwargs params);

/// The one scan of each kind, added to its class.
void add_embeddings_scan(nb::handle cls);
void add_recommender_scan(nb::handle cls);
void add_timeseries_scan(nb::handle cls);

}  // namespace pellar::core::snapshots::py
