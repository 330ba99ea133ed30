#pragma once

#include "common/py/nb.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"

namespace pellar::core::datasets::py {

// `BiasPandasDataset`: a pandas dataset with one protected-attribute series per split,
// the column kinds it was built from, checksums over the protected parts and a history
// entry of its own. Its members replace those of the mixin in which the protected
// attribute takes part.
class BiasPandasDataset : public BasePandasDatasetMixin {
 public:
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;
  /// A split's joined frame carries the split's protected values as its last column.
  void complete_joined(int split, nb::object& joined) const override;

  nb::object protected_name;
  nb::object protected_train, protected_valid, protected_test;  // renumbered
  nb::object col;                                               // {"features_col", "cat_col", "cont_col"}
  nb::object distances_train, indices_train, distances_valid, indices_valid;
};

/// What the bias kind's construction is given: the shared parts (their names and kinds come
/// from `col`), the protected series and the bias kind's own values.
struct BiasParts {
  DatasetParts base;
  nb::object protected_train = nb::none(), protected_valid = nb::none(), protected_test = nb::none();
  nb::object col = nb::none();
  nb::object distances_train = nb::none(), indices_train = nb::none();
  nb::object distances_valid = nb::none(), indices_valid = nb::none();
  nb::object history = nb::none(), protected_name = nb::none();
  bool is_algorithmic = false;
};

/// `BiasPandasDataset.__init__`.
void bias_init(BiasPandasDataset* self, nb::handle x_train, nb::handle y_train, nb::handle protected_train,
               nb::handle prediction_train, nb::handle x_valid, nb::handle y_valid, nb::handle protected_valid,
               nb::handle prediction_valid, nb::handle x_test, nb::handle y_test, nb::handle protected_test,
               nb::handle prediction_test, nb::handle col, nb::handle distances_train, nb::handle indices_train,
               nb::handle distances_valid, nb::handle indices_valid, nb::handle history, nb::handle target_name,
               nb::handle target_categorical, nb::handle protected_name, nb::handle prediction_name,
               nb::handle prediction_categorical, nb::handle id_features, nb::handle date_features, nb::handle name,
               nb::handle is_algorithmic);

/// A new `BiasPandasDataset` of `parts`.
nb::object new_bias_pandas_dataset(const BiasParts& parts);

nb::object bias_to_dataframe(nb::handle self);
nb::object bias_generate_data_profile(nb::handle self, nb::handle group_by);
nb::object bias_get_segment_data(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
bool bias_compare_feature(nb::handle self, nb::handle other_dataset, nb::handle afeature);
nb::object bias_check_column_ordering_violations(nb::handle self, nb::handle gt_feature, nb::handle lt_feature,
                                                 nb::handle ids);
nb::object get_protected_metric_calculation_params(const BiasPandasDataset& self, nb::handle mask);
nb::object bias_filter(BiasPandasDataset& self, nb::handle condition, nb::handle dataset_segment);
void bias_cache_predictions(BiasPandasDataset& self, nb::handle predictions, nb::handle prediction_name,
                            nb::handle condition);

/// The protected values of all rows, training first, each split padded with missing
/// values to its row count and keeping its own labels.
nb::object stacked_protected(const BiasPandasDataset& self);
nb::object stacked_protected(nb::handle self);

}  // namespace pellar::core::datasets::py
