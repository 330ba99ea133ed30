/*
 * Answers the data-issue checks' questions about one dataset by one of two routes, picked in the
 * constructor and kept for the object's life. A non-null `state_` sends a call to the native
 * dataset functions; a null one sends it to the Python member of the dataset. Both members are
 * plain references that own nothing, so the caller must keep the dataset alive while this object
 * is in use.
 */
#include "core/pipelines/py/checked_dataset.hpp"

#include "common/py/conversions.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/snapshots/py/scan_dataset.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

// The Python names whose replacement in a subclass must turn the native route off. A method added
// below with a native route needs its name here too, or a subclass's own version would be passed
// over.
constexpr const char* kReaders[] = {"continuous_features",
                                    "id_feature_names",
                                    "number_of_features",
                                    "get_feature_categories",
                                    "feature_min",
                                    "feature_max",
                                    "check_missing_ids",
                                    "check_column_ordering_violations",
                                    "check_duplicate_row_violations"};

// The readers' defaults: every row, no mask.
nb::object every_row() { return datasets::py::segment_object(datasets::DatasetSegment::ALL); }

}  // namespace

CheckedDataset::CheckedDataset(nb::handle dataset)
    : dataset_(dataset), state_(snapshots::py::own_dataset_state(dataset, kReaders)) {}

nb::object CheckedDataset::continuous_features() const {
  return state_ != nullptr ? nb::object(common::py::as_tuple(state_->continuous_features))
                           : dataset_.attr("continuous_features");
}

nb::object CheckedDataset::id_feature_names() const {
  // The state holds id features as positions, so they are turned into names here.
  return state_ != nullptr ? nb::object(datasets::py::names_at(*state_, state_->id_indices))
                           : dataset_.attr("id_feature_names");
}

nb::object CheckedDataset::number_of_features() const {
  return state_ != nullptr ? nb::object(nb::int_(nb::len(state_->feature_names))) : dataset_.attr("number_of_features");
}

nb::object CheckedDataset::feature_categories(nb::handle name) const {
  // The native function is given the segment and mask outright; the public member gets the name
  // alone, so its own defaults apply.
  return state_ != nullptr ? nb::object(datasets::py::get_feature_categories(dataset_, name, every_row(), nb::str("")))
                           : dataset_.attr("get_feature_categories")(name);
}

nb::object CheckedDataset::feature_min(nb::handle name) const {
  return state_ != nullptr ? datasets::py::feature_min(dataset_, name, every_row(), nb::str(""))
                           : dataset_.attr("feature_min")(name);
}

nb::object CheckedDataset::feature_max(nb::handle name) const {
  return state_ != nullptr ? datasets::py::feature_max(dataset_, name, every_row(), nb::str(""))
                           : dataset_.attr("feature_max")(name);
}

nb::object CheckedDataset::missing_ids(nb::handle id_feature, nb::handle primary_ids) const {
  return state_ != nullptr
             ? datasets::py::check_missing_ids(dataset_, id_feature, primary_ids)
             : dataset_.attr("check_missing_ids")("id_feature"_a = id_feature, "primary_ids"_a = primary_ids);
}

nb::object CheckedDataset::ordering_violations(nb::handle lt_feature, nb::handle gt_feature) const {
  // The native function takes the greater feature first, the reverse of this method's order. For
  // the pair ("start", "end") it receives "end", then "start"; swapping them would test the
  // opposite ordering. The Python call names its arguments, so order cannot matter there.
  return state_ != nullptr
             ? datasets::py::check_column_ordering_violations(dataset_, gt_feature, lt_feature, nb::none())
             : dataset_.attr("check_column_ordering_violations")("lt_feature"_a = lt_feature,
                                                                 "gt_feature"_a = gt_feature);
}

nb::object CheckedDataset::duplicate_rows(nb::handle duplicate_features_subset, nb::handle ids) const {
  return state_ != nullptr ? datasets::py::check_duplicate_row_violations(dataset_, duplicate_features_subset, ids)
                           : dataset_.attr("check_duplicate_row_violations")(
                                 "duplicate_features_subset"_a = duplicate_features_subset, "ids"_a = ids);
}

}  // namespace pellar::core::pipelines::py
