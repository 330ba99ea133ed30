/*
 * Reads a dataset's names, columns, target and counts for a scan by one of two routes, chosen once
 * when a ScanDataset is built. If `state_` is set, the readers use the native state directly; if
 * it is null, they go through the Python attributes of `dataset_`, so a subclass's own members are
 * honoured. `protected_kept_apart` stands outside that choice and checks the dataset's type
 * itself. The free functions at the end fetch a snapshot's datasets.
 */
#include "core/snapshots/py/scan_dataset.hpp"

#include "common/py/class_members.hpp"
#include "common/py/conversions.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/snapshots/py/snapshot.hpp"

namespace pellar::core::snapshots::py {
namespace {

using datasets::py::BasePandasDatasetMixin;

// Every reader a scan takes from the native state; a class replacing any of them is read
// through its members throughout.
constexpr const char* kReaders[] = {"feature_names",
                                    "all_feature_names",
                                    "target_name",
                                    "categorical_features",
                                    "target_categorical",
                                    "number_of_samples",
                                    "feature",
                                    "feature_training",
                                    "target",
                                    "target_training",
                                    "is_numerical"};

}  // namespace

// Returns a borrowed pointer into the dataset's native state, or null when the dataset must be
// read through its Python members. The pointer is good only while the dataset object lives.
const BasePandasDatasetMixin* own_dataset_state(nb::handle dataset, std::span<const char* const> readers) {
  // The type test has to come first: `||` stops there for a foreign object, so the member
  // comparison only sees types that derive from the native one.
  if (!nb::isinstance<BasePandasDatasetMixin>(dataset) ||
      !common::py::keeps_members(dataset.type(), nb::type<BasePandasDatasetMixin>(), readers)) {
    return nullptr;
  }
  return &datasets::py::dataset_state(dataset);
}

// One replaced reader switches the whole object: a subclass that overrides only `feature` leaves
// `state_` null, so `target_name` is looked up as an attribute too.
ScanDataset::ScanDataset(nb::handle dataset) : dataset_(dataset), state_(own_dataset_state(dataset, kReaders)) {}

nb::object ScanDataset::feature_names() const {
  return state_ != nullptr ? nb::object(datasets::py::feature_names_of(*state_)) : dataset_.attr("feature_names");
}

nb::object ScanDataset::measured_feature_names() const {
  return state_ != nullptr ? nb::object(datasets::py::names_at(*state_, state_->measured_indices))
                           : datasets::py::measured_feature_names(dataset_);
}

nb::object ScanDataset::all_feature_names() const {
  return state_ != nullptr ? nb::object(common::py::as_tuple(state_->feature_names))
                           : dataset_.attr("all_feature_names");
}

// Gives the protected column's name only when it is not also a feature. With features "age" and
// "income" and protected "sex" it returns "sex"; if "sex" is among the features, it returns None.
nb::object ScanDataset::protected_kept_apart() const {
  if (!nb::isinstance<datasets::py::BiasPandasDataset>(dataset_)) return nb::none();
  const auto* bias = dynamic_cast<const datasets::py::BiasPandasDataset*>(&datasets::py::dataset_state(dataset_));
  if (bias == nullptr || bias->protected_name.is_none() ||
      common::py::sequence_contains(bias->feature_names, bias->protected_name)) {
    return nb::none();
  }
  return bias->protected_name;
}

nb::object ScanDataset::target_name() const {
  return state_ != nullptr ? state_->target_name : dataset_.attr("target_name");
}

nb::object ScanDataset::categorical_features() const {
  return state_ != nullptr ? nb::object(common::py::as_tuple(state_->categorical_features))
                           : dataset_.attr("categorical_features");
}

bool ScanDataset::target_categorical() const {
  return state_ != nullptr ? state_->target_categorical : common::py::truth(dataset_.attr("target_categorical"));
}

// On the attribute route the value is first made a Python int; one that does not fit in 64 bits
// makes the cast throw.
std::int64_t ScanDataset::number_of_samples() const {
  return state_ != nullptr ? datasets::py::number_of_samples(*state_)
                           : nb::cast<std::int64_t>(common::py::as_int(dataset_.attr("number_of_samples")));
}

nb::object ScanDataset::feature(nb::handle name) const {
  return state_ != nullptr ? datasets::py::feature(dataset_, name, nb::str("")) : dataset_.attr("feature")(name);
}

// Without native state this falls back to `feature`, which then takes its attribute branch, so an
// overriding `feature` still supplies the column.
nb::object ScanDataset::feature_to_read(nb::handle name) const {
  return state_ != nullptr ? datasets::py::feature_to_read(dataset_, name) : feature(name);
}

nb::object ScanDataset::feature_training(nb::handle name) const {
  return state_ != nullptr ? datasets::py::feature_training(dataset_, name, nb::str(""))
                           : dataset_.attr("feature_training")(name);
}

nb::object ScanDataset::target_training() const {
  return state_ != nullptr ? state_->y_train() : dataset_.attr("target_training");
}

nb::object ScanDataset::target() const { return state_ != nullptr ? state_->all_target() : dataset_.attr("target"); }

nb::object ScanDataset::target_to_read() const {
  return state_ != nullptr ? state_->joined_input(datasets::py::BasePandasDatasetMixin::kTargetPart)
                           : dataset_.attr("target");
}

bool ScanDataset::is_numerical(nb::handle name) const {
  return state_ != nullptr ? datasets::py::is_numerical(*state_, name)
                           : common::py::truth(dataset_.attr("is_numerical")(name));
}

nb::object snapshot_dataset(nb::handle snapshot) { return snapshot_field(snapshot, &Snapshot::dataset); }

nb::object snapshot_comparison_dataset(nb::handle snapshot) {
  return snapshot_field(snapshot, &Snapshot::comparison_dataset);
}

}  // namespace pellar::core::snapshots::py
