#pragma once

#include <cstdint>
#include <span>

#include "common/py/nb.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"

namespace pellar::core::snapshots::py {

// A dataset as a scan reads it. The class is probed once: a pandas dataset of the library's
// own class, or of a subclass that replaced none of the readers below, is read from its
// native state; any other dataset (another backend's, or a class that replaced a reader)
// through its public members, so that what it replaced is what the scan sees.
class ScanDataset {
 public:
  explicit ScanDataset(nb::handle dataset);

  /// The native state, when the probe found the library's own readers; else null.
  const datasets::py::BasePandasDatasetMixin* state() const { return state_; }
  nb::handle handle() const { return dataset_; }

  nb::object feature_names() const;
  /// The features and the date features, in column order: what the scans measure.
  nb::object measured_feature_names() const;
  nb::object all_feature_names() const;
  /// The name of the protected attribute of a pandas bias dataset that keeps it apart from
  /// its features, or None: a column of the rows the user gave all the same.
  nb::object protected_kept_apart() const;
  nb::object target_name() const;
  nb::object categorical_features() const;
  bool target_categorical() const;
  std::int64_t number_of_samples() const;
  /// The values of the feature `name` over every row.
  nb::object feature(nb::handle name) const;
  /// `feature(name)` for a reader that changes nothing: it may share its values with the
  /// dataset's own frame.
  nb::object feature_to_read(nb::handle name) const;
  /// The values of the feature `name` over the training rows.
  nb::object feature_training(nb::handle name) const;
  /// The target over every row.
  nb::object target() const;
  /// `target()` for a reader that changes nothing and keeps it no longer than it reads it:
  /// it may share its values with the dataset's own target, and a pandas dataset keeps no
  /// stacked copy for it.
  nb::object target_to_read() const;
  /// The target over the training rows.
  nb::object target_training() const;
  /// Whether the feature `name` holds numbers (the source frame's type).
  bool is_numerical(nb::handle name) const;

 private:
  nb::handle dataset_;
  const datasets::py::BasePandasDatasetMixin* state_ = nullptr;
};

/// The native state of `dataset` when it is a pandas dataset of the library's own class, or of a
/// subclass that replaced none of `readers`; else null (it is then read through its members).
const datasets::py::BasePandasDatasetMixin* own_dataset_state(nb::handle dataset, std::span<const char* const> readers);

/// The base and the comparison dataset of `snapshot`: the fields of the library's own
/// `Snapshot` (a subclass that replaced neither reads through its members), else the
/// snapshot's members (another kind of snapshot, or a stand-in).
nb::object snapshot_dataset(nb::handle snapshot);
nb::object snapshot_comparison_dataset(nb::handle snapshot);

}  // namespace pellar::core::snapshots::py
