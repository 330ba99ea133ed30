#pragma once

#include "common/py/nb.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"

namespace pellar::core::pipelines::py {

// A dataset as the data-issue checks read it, beyond what a scan reads (`ScanDataset`). The
// class is probed once: a pandas dataset of the library's own class, or of a subclass that
// replaced none of the readers below, is read from its native state; any other dataset
// (another backend's, or a class that replaced a reader) through its public members.
class CheckedDataset {
 public:
  explicit CheckedDataset(nb::handle dataset);

  nb::object continuous_features() const;
  nb::object id_feature_names() const;
  nb::object number_of_features() const;
  /// The distinct values, the minimum and the maximum of the feature `name` over every row.
  nb::object feature_categories(nb::handle name) const;
  nb::object feature_min(nb::handle name) const;
  nb::object feature_max(nb::handle name) const;
  /// The row checks: each answers the rows that break it.
  nb::object missing_ids(nb::handle id_feature, nb::handle primary_ids) const;
  nb::object ordering_violations(nb::handle lt_feature, nb::handle gt_feature) const;
  nb::object duplicate_rows(nb::handle duplicate_features_subset, nb::handle ids) const;

 private:
  nb::handle dataset_;
  const datasets::py::BasePandasDatasetMixin* state_ = nullptr;
};

}  // namespace pellar::core::pipelines::py
