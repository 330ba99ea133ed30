#pragma once

#include "common/py/nb.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/row_checksum.hpp"

namespace pellar::core::datasets::py {

// `SimplePandasDataset`: the mixin's construction followed by the checksums of its
// parts, and the four members each concrete pandas kind supplies (feature comparison,
// filtering into a new dataset, prediction caching).

class SimplePandasDataset : public BasePandasDatasetMixin {};

/// `SimplePandasDataset.__init__`: the parts by name, then `is_algorithmic` (all checksums 0).
void simple_init(SimplePandasDataset* self, nb::handle x_train, nb::handle y_train, nb::handle prediction_train,
                 nb::handle x_valid, nb::handle y_valid, nb::handle prediction_valid, nb::handle x_test,
                 nb::handle y_test, nb::handle prediction_test, nb::handle feature_names,
                 nb::handle categorical_features, nb::handle continuous_features, nb::handle date_features,
                 nb::handle id_features, nb::handle history, nb::handle target_name, nb::handle prediction_name,
                 nb::handle name, nb::handle target_categorical, nb::handle prediction_categorical,
                 nb::handle is_algorithmic);
/// A new `SimplePandasDataset` of `parts` (all checksums 0 when `algorithmic`).
nb::object new_simple_pandas_dataset(DatasetParts parts, bool algorithmic);

bool simple_compare_feature(nb::handle self, nb::handle other_dataset, nb::handle afeature);
nb::object simple_filter(SimplePandasDataset& self, nb::handle condition, nb::handle dataset_segment);
void simple_cache_predictions(SimplePandasDataset& self, nb::handle predictions, nb::handle prediction_name,
                              nb::handle condition);
nb::object get_predictions_cache(const BasePandasDatasetMixin& self);

// Shared with the bias kind.

/// The checksum of one stored part: 0 for a part without rows, else its rows and column
/// names (a series is taken as a one-column frame).
Uint128 part_checksum(nb::handle part);

/// `compare_feature` of a dataset without protected values (the target, or a feature).
bool compare_columns(nb::handle self, nb::handle other_dataset, nb::handle afeature);

/// Whether two columns hold equal values position by position (NaN equal to NaN).
bool equal_columns(nb::handle left, nb::handle right);

/// The mask of `condition` over the joined frame `frame` of a dataset (evaluated anew, not cached).
nb::object condition_rows(BasePandasDatasetMixin& self, nb::handle frame, nb::handle condition, bool allow_or);

/// The rows of a part where `rows` holds; a part without rows stays as it is.
nb::object part_rows(nb::handle part, nb::handle rows);

}  // namespace pellar::core::datasets::py
