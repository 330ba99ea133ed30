#pragma once

#include <array>

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// The configuration-aware entry points of the builders (`dataset`, `datasets` and
// `bias_params`): one call from user frames to a built dataset, with the frames checked for
// mixed-type columns and each target joined to its features.

/// The column roles and options every entry point takes.
struct EntryPointColumns {
  nb::handle label, prediction, cat_col, cont_col, id_col, date_col;
  nb::handle convert_date_cols, datetime_format, name;
  /// When true, the built dataset is announced with `DATASET_CREATED` (a null handle: false).
  nb::handle register_creation;
};

nb::object simple_dataset(nb::handle features, nb::handle target, const EntryPointColumns& columns,
                          nb::handle train_valid_test_splits, nb::handle random_seed);
nb::object simple_datasets(const std::array<nb::handle, 3>& features, const std::array<nb::handle, 3>& targets,
                           const EntryPointColumns& columns);
nb::object bias_dataset(nb::handle features, nb::handle target, const EntryPointColumns& columns,
                        nb::handle train_valid_test_splits, nb::handle random_seed, nb::handle bias_params,
                        nb::handle remove_protected_from_features);
nb::object bias_datasets(const std::array<nb::handle, 3>& features, const std::array<nb::handle, 3>& targets,
                         const EntryPointColumns& columns, nb::handle bias_params,
                         nb::handle remove_protected_from_features);

/// The given parameters, or new ones of the five values.
nb::object bias_params(nb::handle bias_params, nb::handle protected_value, nb::handle privileged,
                       nb::handle unprivileged, nb::handle positive_outcome_label, nb::handle negative_outcome_label);

}  // namespace pellar::core::datasets::py
