#pragma once

#include "engine/entities/scanner/py/state.hpp"

namespace pellar::engine::entities::scanner::py {

// The datasets of a model: what it was fitted on and what each predict or evaluate call
// got. A validated record of its own, and the fields that a model state carries.
class ModelDataset {
 public:
  virtual ~ModelDataset() = default;
  ModelDataset() = default;
  ModelDataset(const ModelDataset&) = default;
  ModelDataset(ModelDataset&&) = default;
  ModelDataset& operator=(const ModelDataset&) = default;
  ModelDataset& operator=(ModelDataset&&) = default;

  void read_dataset_fields(FieldReader& reader);

  nb::object training_dataset;
  nb::object training_labels;
  nb::object validation_dataset;
  nb::object validation_labels;

  int traverse_datasets(visitproc visit, void* arg) const;
  void clear_datasets();
  int traverse(visitproc visit, void* arg) const { return traverse_datasets(visit, arg); }
  void clear() { clear_datasets(); }
};

// A model value: any object that offers both `fit` and `predict`.
class ModelState : public State, public ModelDataset {
 public:
  void read_fields(FieldReader& reader, nb::handle kind) override;
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;
};

/// Builds a standalone `ModelDataset` record (its own `__init__`).
void construct_model_dataset(ModelDataset* self, nb::kwargs fields);

/// Whether an object satisfies the classifier contract (has `fit` and `predict`).
bool is_classifier(nb::handle value);

/// The model-state metadata record.
nb::dict model_state_metadata(nb::handle self);

}  // namespace pellar::engine::entities::scanner::py
