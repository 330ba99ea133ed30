/*
 * Reads, validates and tears down the datasets tied to a model, both as a standalone record and as
 * part of a model state. The same field reader serves both, and errors gather in it until the
 * caller raises them.
 */
#include "engine/entities/scanner/py/model_state.hpp"

#include "common/py/gc_slots.hpp"
#include "engine/entities/scanner/py/data_state.hpp"

namespace pellar::engine::entities::scanner::py {

void ModelDataset::read_dataset_fields(FieldReader& reader) {
  nb::handle data_state = nb::type<AbstractDataState>();
  training_dataset = reader.instance_or_none("training_dataset", data_state);
  training_labels = reader.instance_or_none("training_labels", data_state);
  validation_dataset = reader.instance_list("validation_dataset", data_state);
  validation_labels = reader.instance_list("validation_labels", data_state);
}

int ModelDataset::traverse_datasets(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, training_dataset, training_labels, validation_dataset, validation_labels);
}

void ModelDataset::clear_datasets() {
  training_dataset.reset();
  training_labels.reset();
  validation_dataset.reset();
  validation_labels.reset();
}

bool is_classifier(nb::handle value) { return nb::hasattr(value, "fit") && nb::hasattr(value, "predict"); }

// The base reads first, because the check below needs the stored value. An absent value is already
// reported there as required, so it isn't tested again.
void ModelState::read_fields(FieldReader& reader, nb::handle kind) {
  State::read_fields(reader, kind);
  if (reader.given("value").is_valid() && !is_classifier(value())) {
    reader.error("value", "Input should offer the operations `fit` and `predict`");
  }
  read_dataset_fields(reader);
}

// A non-zero result from a visit has to stop the traversal and be returned at once.
int ModelState::traverse(visitproc visit, void* arg) const {
  int result = State::traverse(visit, arg);
  return result != 0 ? result : traverse_datasets(visit, arg);
}

void ModelState::clear() {
  State::clear();
  clear_datasets();
}

// `self` is raw storage, so the record is built in a local and moved in by placement new only once
// no error is left; a failed call constructs nothing there.
void construct_model_dataset(ModelDataset* self, nb::kwargs fields) {
  common::py::RecordErrors errors;
  FieldReader reader(fields, errors);
  ModelDataset record;
  record.read_dataset_fields(reader);
  errors.raise_if_any("ModelDataset");
  new (self) ModelDataset(std::move(record));
}

}  // namespace pellar::engine::entities::scanner::py
