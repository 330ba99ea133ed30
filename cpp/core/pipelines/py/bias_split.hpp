#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/pipelines/bias_statistics.hpp"
#include "core/pipelines/split_columns.hpp"

namespace pellar::core::pipelines::py {

// The split that the bias-analysis steps segment, read once per run: the training split,
// or the validation split when the dataset has no training rows. Feature columns are
// read from the split's table (numbers, or category codes made on first use), the protected values and
// the target are read both ways, and every row carries its outcome and group flags.

struct SplitVariable {
  nb::object values;  // the split's array as the dataset gives it
  std::vector<double> numbers;
  std::vector<std::int64_t> codes;
  std::int64_t count = 0;
  bool numeric = false;

  MeasureVariable view() const;
};

class BiasSplit {
 public:
  /// Reads `dataset`'s segmented split; `bias_params` (None to skip) gives the row flags.
  BiasSplit(nb::handle dataset, nb::handle bias_params);

  std::int64_t rows() const { return rows_; }
  nb::handle dataset() const { return dataset_; }
  const nb::list& feature_names() const { return names_; }
  std::size_t feature_count() const { return columns_.size(); }

  bool numeric(std::size_t feature) const { return columns_.numeric(feature); }
  std::span<const double> numbers(std::size_t feature) const { return columns_.numbers(feature); }
  /// The feature's category codes, made once (text columns are coded while the split is read).
  void ensure_codes(std::size_t feature) { columns_.ensure_codes(feature); }
  MeasureVariable variable(std::size_t feature) const { return columns_.variable(feature); }
  bool date_time(std::size_t feature) const { return columns_.date_time(feature); }
  /// The variable an association measure reads (a date-time feature by its instants).
  MeasureVariable measured_variable(std::size_t feature) const { return columns_.measured_variable(feature); }
  /// The feature's values at `rows` as a new NumPy array (the values as the frame holds them;
  /// the column's array is read from the frame once per feature).
  nb::object feature_values(std::size_t feature, std::span<const std::int64_t> rows);

  const SplitVariable& protected_values() const { return protected_; }
  const SplitVariable& target() const { return target_; }
  /// Row flags of algorithms::row_flag (labels and groups).
  std::span<const std::uint8_t> flags() const { return flags_; }

  /// The positions of a boolean row mask; ValueError when its length is not the split's.
  std::vector<std::int64_t> positions(nb::handle mask) const;

 private:
  // The frame's column at a feature position, as a Series.
  nb::object feature_column(std::size_t feature) const;

  nb::object dataset_;
  nb::object features_frame_;
  std::vector<nb::object> feature_arrays_;  // by feature position, read when first asked for
  std::int64_t rows_ = 0;
  nb::list names_;
  SplitColumns columns_;
  SplitVariable protected_, target_;
  std::vector<std::uint8_t> flags_;
};

/// The three splits of a dataset, in the order a pandas dataset keeps them.
enum class Split { kTraining = 0, kValidation = 1, kTesting = 2 };

// A bias dataset as the debias steps read it. The class is probed once: the library's own
// `BiasPandasDataset`, or a subclass that replaced none of the readers below, is read from
// its native members; any other dataset through its attributes, so that what it replaced is
// what the steps see. The readers every pandas dataset has are the scans' (`ScanDataset`).
class BiasDataset {
 public:
  explicit BiasDataset(nb::handle dataset);

  nb::object feature_names() const { return common_.feature_names(); }
  nb::object categorical_features() const { return common_.categorical_features(); }
  nb::object target_name() const { return common_.target_name(); }
  bool target_categorical() const { return common_.target_categorical(); }
  /// The target over every row.
  nb::object target() const { return common_.target(); }
  /// The values of the feature `name` over every row.
  nb::object feature(nb::handle name) const { return common_.feature(name); }

  nb::handle handle() const { return dataset_; }
  /// Whether the probe found the library's own readers.
  bool native() const { return state_ != nullptr; }

  nb::object features(Split split) const;
  /// What the trees and measures read of a split: its features and date features, in column
  /// order, and their names.
  nb::object measured_features(Split split) const;
  nb::object measured_feature_names() const { return common_.measured_feature_names(); }
  /// The categorical features followed by the date features: the bias-source trees score a
  /// date as they score it listed categorical (its measures read its instants).
  nb::list categorical_and_date_features() const;
  /// Every feature column of a split, its id and date features included, and their names,
  /// for a dataset made of this one's parts (the features alone for another dataset).
  nb::object kept_features(Split split) const;
  nb::object kept_feature_names() const;
  /// The id and date features, none for another dataset.
  nb::object id_features() const;
  nb::object date_features() const;
  nb::object target(Split split) const;
  nb::object protected_values(Split split) const;
  nb::object continuous_features() const;
  nb::object protected_name() const;
  nb::object history() const;
  nb::object col() const;
  /// Whether the rows under analysis are the training split (else the validation split, for
  /// a dataset without training rows).
  bool segments_training() const;
  Split segmented_split() const { return segments_training() ? Split::kTraining : Split::kValidation; }

 private:
  nb::object dataset_;
  snapshots::py::ScanDataset common_;
  const datasets::py::BiasPandasDataset* state_ = nullptr;
};

/// The outcome labels and groups of a run's bias parameters.
struct BiasLabels {
  nb::object positive, negative, privileged, unprivileged;
};

/// The members of the library's own `BiasParams` (a subclass that replaced none of them too),
/// else the attributes of their names, read in the order of the struct.
BiasLabels bias_labels(nb::handle params);

/// Sets the outcome and group flags (algorithms::row_flag) of the rows whose `target` is a
/// label of `labels` or whose `protected_values` are in one of its groups.
void add_label_group_flags(nb::handle target, nb::handle protected_values, const BiasLabels& labels,
                           std::span<std::uint8_t> flags);

/// Reads a split array both as numbers (when numeric) and as codes.
SplitVariable split_variable(nb::handle values);

/// The positions of a segment's boolean row mask; ValueError when its length is not `rows`.
std::vector<std::int64_t> segment_positions(nb::handle mask, std::int64_t rows);

/// The number of true entries of a mask, or its positions, with no length check.
std::vector<std::int64_t> mask_positions(nb::handle mask);

/// A new NumPy int64 array of positions.
nb::object positions_array(std::span<const std::int64_t> positions);

/// The values of a Series (its `to_numpy()`) or of any other sequence (`numpy.asarray`).
nb::object values_array(nb::handle values);

/// Which built-in correlation measure `measure` is (by identity), if any.
std::optional<BuiltinMeasure> builtin_measure(nb::handle measure);

/// `values == label` with NumPy's rules, as a boolean array.
nb::object values_equal(nb::handle values, nb::handle label);

/// Whether a Python error is the missing-attribute error.
bool is_attribute_error(const nb::python_error& error);

/// The store's `thresholds` list (an empty one put in place when the chain has none).
nb::object thresholds_list(nb::handle store);

/// Appends (step, name, value) to the store's `thresholds`.
void record_threshold(nb::handle store, const char* step, const char* name, nb::handle value);

}  // namespace pellar::core::pipelines::py
