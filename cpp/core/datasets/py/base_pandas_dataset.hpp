#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/histogram_bins.hpp"
#include "core/datasets/py/column_store.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_table.hpp"

namespace pellar::core::datasets::py {

/// What the shared construction is given, by name.
struct DatasetParts {
  nb::object x_train = nb::none(), y_train = nb::none(), prediction_train = nb::none();
  nb::object x_valid = nb::none(), y_valid = nb::none(), prediction_valid = nb::none();
  nb::object x_test = nb::none(), y_test = nb::none(), prediction_test = nb::none();
  nb::object feature_names = nb::none(), categorical_features = nb::none(), continuous_features = nb::none();
  nb::object date_features = nb::none(), id_features = nb::none();
  nb::object history = nb::none(), target_name = nb::none(), prediction_name = nb::none(), name = nb::none();
  bool target_categorical = true;
  bool prediction_categorical = true;
  // Set instead of the parts when the splits are cut from one frame by row positions:
  // the features frame, the target and prediction series (or none) and the positions.
  nb::object source_features = nb::none(), source_target = nb::none(), source_prediction = nb::none();
  nb::object split_positions[3];
  // Set when the source is a training frame given alone: the validation and test targets
  // and predictions it lacks are then the empty int64 series a constructor given no such
  // parts makes, not empty cuts of the source's series.
  bool training_frame_only = false;
};

/// The parts of the three splits as a constructor is given them (each a frame, a series or None).
DatasetParts split_parts(nb::handle x_train, nb::handle y_train, nb::handle prediction_train, nb::handle x_valid,
                         nb::handle y_valid, nb::handle prediction_valid, nb::handle x_test, nb::handle y_test,
                         nb::handle prediction_test);

/// The names and flags every pandas kind's constructor takes, into `parts`.
void set_names(DatasetParts& parts, nb::handle id_features, nb::handle date_features, nb::handle target_name,
               nb::handle prediction_name, nb::handle name, nb::handle target_categorical,
               nb::handle prediction_categorical);

// The state shared by every pandas dataset: the user's frames and series per split
// (renumbered), the joined frames every operation reads, the feature names by kind, the
// checksums, the per-segment condition caches and the native views of the columns. The
// concrete kinds (`SimplePandasDataset`, `BiasPandasDataset`) derive from it; native code
// reads these members directly.
class BasePandasDatasetMixin {
 public:
  BasePandasDatasetMixin() = default;
  BasePandasDatasetMixin(BasePandasDatasetMixin&&) = default;
  BasePandasDatasetMixin& operator=(BasePandasDatasetMixin&&) = default;
  virtual ~BasePandasDatasetMixin() = default;

  /// Checks the parts, fills in those not given, renumbers the rows and builds the joined
  /// frames and the condition caches.
  void initialize(DatasetParts parts);

  bool has_predictions() const { return !prediction_name.is_none(); }

  /// Reads every pyarrow-backed column of the parts as its pandas counterpart and every column
  /// of Decimal values as its numbers (ids left as given; `with_pandas_columns`), as the
  /// builders read them: every scan, measure and tree then compares them as those columns.
  /// Runs once the checksums are stored, so that those are computed from the values as given.
  void read_pandas_columns();

  virtual int traverse(visitproc visit, void* arg) const;
  virtual void clear();

  // The parts of each split, renumbered 0..n-1. A dataset cut from one frame by row
  // positions keeps that frame and the positions, and makes a part (and the stacked and
  // joined frames below) on first access; a dataset given its parts keeps them.
  nb::object x_train() const { return part(kFeaturesPart, 0); }
  nb::object x_valid() const { return part(kFeaturesPart, 1); }
  nb::object x_test() const { return part(kFeaturesPart, 2); }
  nb::object y_train() const { return part(kTargetPart, 0); }
  nb::object y_valid() const { return part(kTargetPart, 1); }
  nb::object y_test() const { return part(kTargetPart, 2); }
  nb::object prediction_train() const { return part(kPredictionPart, 0); }
  nb::object prediction_valid() const { return part(kPredictionPart, 1); }
  nb::object prediction_test() const { return part(kPredictionPart, 2); }
  static constexpr int kFeaturesPart = 0, kTargetPart = 1, kPredictionPart = 2;
  nb::object part(int kind, int split) const;
  void set_part(int kind, int split, nb::object value);
  /// Rows of a split's features, without making the part.
  std::int64_t split_rows(int split) const;
  /// Whether the parts are cut from one source frame by row positions.
  bool cut_from_source() const { return !sources_[kFeaturesPart].is_none(); }
  /// The source frame (features), series (target, prediction) and the row positions of each split.
  const nb::object& source(int kind) const { return sources_[kind]; }
  const nb::object& positions(int split) const { return positions_[split]; }

  // Names; the kind lists change in place when a kind is assigned.
  nb::object feature_names;
  nb::list categorical_features, continuous_features, date_features, id_features;
  nb::object target_name, prediction_name, name;
  nb::object history;
  bool target_categorical = true;
  bool prediction_categorical = true;
  std::string id;
  // Column positions of the date, id and other features, and of the measured ones (the other
  // features and the dates, in column order).
  nb::list date_indices, id_indices, non_date_id_indices, measured_indices;
  // The splits stacked, and each split's features joined with its target (and prediction),
  // made on first access.
  nb::object all_features() const;
  nb::object all_target() const;
  nb::object all_prediction() const;
  nb::object all_data() const;
  nb::object all_training() const { return joined_split(0); }
  nb::object all_validation() const { return joined_split(1); }
  nb::object all_testing() const { return joined_split(2); }
  nb::object joined_split(int split) const;
  /// Adds what a dataset kind joins to a split's frame beyond its features, target and
  /// prediction, once the frame is made (nothing here).
  virtual void complete_joined(int /*split*/, nb::object& /*joined*/) const {}
  /// The column `name` of the stacked features as `all_features()[name]` gives it, taken
  /// alone from the source frame while the stacked frame is not made; nothing (invalid)
  /// when the name is no column of the source features. With `shared_values`, a column
  /// taken from the source frame shares its values with it (for a reader that changes none).
  nb::object stacked_column(nb::handle name, bool shared_values = false) const;
  /// The rows at stacked positions `rows` of the stacked features (0), target (1) or
  /// prediction (2), labelled by those positions as `stacked(which).take(rows)` labels
  /// them; taken from the source frame while the stacked frame is not made.
  nb::object stacked_rows(int which, nb::handle rows) const;
  /// The source positions of the stacked rows (int64, `owner` the NumPy array holding them),
  /// made once, and whether they are the source's rows in order (cut from one frame only).
  struct StackedOrder {
    nb::object owner;
    std::span<const std::int64_t> rows;
    bool in_source_order = false;
  };
  const StackedOrder& stacked_order() const;
  /// Whether the splits' rows are the source frame's rows, each once (so order-free
  /// aggregates may read the source columns in place).
  bool covers_source() const;
  /// Replaces a stacked or joined frame (0 features, 1 target, 2 prediction, 3 all data,
  /// 4..6 the joined splits).
  void set_stacked(int which, nb::object value);
  nb::object stacked(int which) const;
  /// The stacked part `which` as a join reads it (see the definition).
  nb::object joined_input(int which) const;
  /// The table column at `position` as the rows of `segment` hold it (ALL: the stacked rows;
  /// otherwise one split's): the table's own column when those are the source's rows in
  /// order, else taken at them once and kept (a dataset cut from one frame only).
  const TableColumn& segment_column(DatasetSegment segment, std::size_t position) const;
  /// Whether a stacked or joined frame was replaced from outside (no longer made from the parts).
  bool stacked_replaced() const { return replaced_stacked_; }
  /// Whether the stacked or joined frame `which` is made.
  bool stacked_made(int which) const { return stacked_[which].is_valid(); }
  nb::object overall_checksum;
  nb::dict checksum;
  nb::dict eval_cache;  // DatasetSegment -> Cache of masks
  nb::object prediction_cache;
  ColumnStore native;
  // The native columns of the source frame (features, then target, then prediction) of a
  // dataset cut from one frame.
  FrameTable table;

 private:
  mutable nb::object parts_[3][3];
  nb::object sources_[3] = {nb::none(), nb::none(), nb::none()};
  nb::object positions_[3];
  mutable nb::object stacked_[7];
  mutable std::optional<StackedOrder> stacked_order_;
  bool replaced_stacked_ = false;
  mutable std::map<std::pair<DatasetSegment, std::size_t>, std::optional<TableColumn>> segment_columns_;

  nb::object stacked_positions() const;
};

/// The dataset state of a pandas dataset object (any class derived from the mixin).
BasePandasDatasetMixin& dataset_state(nb::handle self);

/// The labels of `dataset.features`' columns, read from the source frame's labels while a
/// dataset cut from one frame has not stacked its features (no frame is made for them).
nb::list feature_column_labels(nb::handle dataset);

/// The measured features of a dataset of either backend, the ones its scans and trees read: its
/// features and its date features (ids left out), in the frame's column order. A dataset class
/// without them answers its `feature_names`.
nb::object measured_feature_names(nb::handle dataset);
/// The frame of those columns over one split: `suffix` is "", "_training", "_validation" or
/// "_testing" (a class without them answers its `features` of that split).
nb::object measured_features(nb::handle dataset, const char* suffix);
/// The measured features of `base` that `comparison` measures too, once each, in the base's
/// order: the columns two datasets can be compared on (a column that is an id or missing in
/// one of them is not).
nb::list shared_measured_feature_names(nb::handle base, nb::handle comparison);

/// The table column of the source feature `name` of a dataset whose splits hold each source
/// row once, when it is an object column of plain texts (see `TableColumn::plain_texts`);
/// null otherwise.
const TableColumn* source_text_column(const BasePandasDatasetMixin& state, nb::handle name);

/// Whether the dataset's class still uses the built-in member `name` of `owner`.
bool uses_builtin(nb::handle self, const char* name, nb::handle owner);

/// The position in the table of the source feature `name` of a dataset cut from one frame;
/// nothing when the name is no source feature, labels two columns or the table is not built.
std::optional<std::size_t> source_feature_position(const BasePandasDatasetMixin& state, nb::handle name);

/// The table column of the source feature `name` (any type) of a dataset whose splits hold
/// each source row once; null when the name is no source feature or labels two columns.
const TableColumn* source_feature_column(const BasePandasDatasetMixin& state, nb::handle name);

/// The numbers of the source feature `name` over the rows of `segment` (the stacked rows, or
/// one split's), as the segment's features hold them widened to float64, read from the table:
/// the column's own buffer when it is float64 and the rows are the source rows in order, else
/// gathered into `storage`. Nothing when the feature is no integer or float column of the
/// table, or the stacked features were made (or replaced) for all rows.
struct FeatureNumbers {
  std::span<const double> values;
  std::shared_ptr<const std::vector<double>> storage;
  const TableColumn* column = nullptr;
};
std::optional<FeatureNumbers> feature_numbers(const BasePandasDatasetMixin& state, nb::handle name,
                                              DatasetSegment segment);

/// The joined frame a condition on `segment` is evaluated over.
nb::handle segment_frame(const BasePandasDatasetMixin& dataset, DatasetSegment segment);

/// The mask of `tree` over the rows of `segment` of a dataset cut from one frame, read from
/// its table (an object column of other values than texts through pandas' codes of the
/// source column) without making the segment's frame; nothing when a column or a comparison
/// needs the frame.
std::optional<Mask> source_condition_mask(BasePandasDatasetMixin& dataset, DatasetSegment segment,
                                          const ConditionTree& tree);

/// The mask of `tree` over the rows of `segment`: from the source where it can, else over the
/// segment's frame.
Mask segment_condition_mask(BasePandasDatasetMixin& dataset, DatasetSegment segment, const ConditionTree& tree);

/// Checksums of the named parts into `dataset.checksum` and `dataset.overall_checksum`
/// (all zero for an algorithmic dataset). A part is either given, or a split part of the
/// dataset (`kind` and `split`), whose checksum a dataset cut from one frame computes on its
/// table without making the part.
struct NamedPart {
  const char* key;
  nb::object part;
  int kind = -1;
  int split = -1;
};
void store_checksums(BasePandasDatasetMixin& dataset, const std::vector<NamedPart>& parts, bool zero);

/// The named parts `x_*` of the three splits, and the named prediction parts.
std::vector<NamedPart> feature_parts(const BasePandasDatasetMixin& dataset);
std::vector<NamedPart> target_parts();
void append_prediction_parts(std::vector<NamedPart>& parts, const BasePandasDatasetMixin& dataset);

/// A split part of `rows` values: the part itself, or missing values when it is empty.
nb::object padded_part(nb::handle part, std::int64_t rows);

/// Rows of `parts` stacked, relabelled 0..n-1; parts without rows are left out unless all are.
nb::object stack_parts(nb::list parts);

/// "[" + "'a', 'b'" + "]" and "{" ... "}" renderings of names.
std::string list_notation(nb::handle names);
std::string set_notation(nb::handle names);

// --- memos (base_pandas_dataset.cpp)

/// `function` behind a least-recently-used memo of its own (128 entries, for the life of the
/// process), keyed by the dataset object (by identity) and the call's arguments.
nb::object memoised(nb::handle function);

/// Replaces each member `names` of the class `cls` by the same member behind a memo.
void memoise_members(nb::handle cls, std::initializer_list<const char*> names);

/// Forgets every remembered result of the memos of the pandas datasets and of their
/// prediction caches, so that a long-running process can let go of the datasets.
void clear_memos();

// --- accessors (base_pandas_dataset_accessors.cpp)

bool is_target_categorical(const BasePandasDatasetMixin& self);
bool is_target_continuous(const BasePandasDatasetMixin& self);
bool is_numerical(const BasePandasDatasetMixin& self, nb::handle afeature);
/// Whether the column `afeature` of `dataset` (any dataset kind) holds date-times, naive or
/// time-zone aware. The drift measures compare such a column as the numbers of its
/// nanoseconds, whatever kind list names it.
bool holds_datetimes(nb::handle dataset, nb::handle afeature);
/// Refuses, with a sentence naming it and its dtype, to read the feature `afeature` of a
/// pandas dataset as numbers where its column holds pandas categories or texts.
void refuse_reading_as_numbers(nb::handle dataset, nb::handle afeature);
bool is_categorical_feature(const BasePandasDatasetMixin& self, nb::handle afeature);
bool is_continuous_feature(const BasePandasDatasetMixin& self, nb::handle afeature);
bool is_id_feature(const BasePandasDatasetMixin& self, nb::handle afeature);
bool is_date_feature(const BasePandasDatasetMixin& self, nb::handle afeature);
nb::tuple get_restricted_features(const BasePandasDatasetMixin& self);
nb::object get_dataset_history(const BasePandasDatasetMixin& self);
nb::object get_dataset_checksum(const BasePandasDatasetMixin& self);
nb::object to_dataframe(const BasePandasDatasetMixin& self);

/// Rows of the three feature parts, and of all of them.
std::int64_t number_of_samples(const BasePandasDatasetMixin& self);
std::int64_t rows_of(nb::handle part);

/// The columns of `frame` of the kind `indices` (id, date, or the others).
nb::object columns_at(nb::handle frame, nb::handle indices);
nb::tuple names_at(const BasePandasDatasetMixin& self, nb::handle indices);
nb::tuple feature_names_of(const BasePandasDatasetMixin& self);

/// The setters of `categorical_features` and `continuous_features`.
void set_categorical_features(nb::handle self, nb::handle value);
void set_continuous_features(nb::handle self, nb::handle value);

/// The Python `DatasetSegment` member of a native segment, and back.
nb::object segment_object(DatasetSegment segment);
DatasetSegment segment_of(nb::handle segment);

// --- conditions, columns and statistics (base_pandas_dataset_columns.cpp)

nb::object get_eval(nb::handle self, nb::handle segment, nb::handle condition);
nb::object feature(nb::handle self, nb::handle name, nb::handle mask);
/// `feature(self, name, "")` for a reader that changes nothing: a column taken from the
/// source frame shares its values rather than copying them.
nb::object feature_to_read(nb::handle self, nb::handle name);
nb::object feature_training(nb::handle self, nb::handle name, nb::handle mask);
nb::object feature_validation(nb::handle self, nb::handle name, nb::handle mask);
nb::object feature_testing(nb::handle self, nb::handle name, nb::handle mask);
nb::object get_segment_data(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
std::int64_t filter_count(nb::handle self, nb::handle condition, nb::handle dataset_segment);
nb::tuple get_feature_categories(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
bool all_identical(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
nb::object median(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
nb::object mean(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
nb::list quantiles(nb::handle self, nb::handle name, nb::handle quantile_vals, nb::handle dataset_segment,
                   nb::handle mask);
nb::object feature_min(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
nb::object feature_max(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
nb::object feature_combined_std(nb::handle self, nb::handle other_dataset, nb::handle name, nb::handle dataset_segment,
                                nb::handle mask);

/// The rows of `series` (labels kept) where `mask` (a boolean Series or array) holds.
nb::object select_rows(nb::handle series, nb::handle mask);

/// The stored mask of `condition` on a segment as native bytes.
Mask segment_mask(nb::handle self, nb::handle segment, nb::handle condition);

// --- profiles and histogram (base_pandas_dataset_profiles.cpp)

nb::object get_feature_profile(nb::handle self, nb::handle afeature, nb::handle feature_vals, nb::handle atype,
                               nb::handle condition);
nb::object generate_data_profile(nb::handle self, nb::handle group_by);
nb::list histogram(nb::handle self, nb::handle feature_name, nb::handle bins);

/// The histogram of one column (a Series) as the datasets chart it.
nb::list column_histogram(nb::handle column, nb::handle bins);

/// The bins of a numeric histogram over a column summary with at least one value in range:
/// one bin per distinct value of an encoded column (at most 100 whole numbers), else `bins`
/// equal-width bins, cut from the extremes in range as pandas' `cut` cuts them.
struct HistogramBins {
  bool encoded = false;
  std::vector<double> edges;
  nb::list labels;  // one text per bin, ascending
};
HistogramBins histogram_bins(const ColumnSummary& summary, nb::handle bins);

// --- row checks and metric parameters (base_pandas_dataset_checks.cpp)

nb::object check_column_ordering_violations(nb::handle self, nb::handle gt_feature, nb::handle lt_feature,
                                            nb::handle ids);
nb::object check_duplicate_row_violations(nb::handle self, nb::handle duplicate_features_subset, nb::handle ids);
nb::object check_missing_ids(nb::handle self, nb::handle id_feature, nb::handle primary_ids);
nb::tuple get_metric_calculation_params(nb::handle self, nb::handle mask);

/// Record ids "name=value|..." of every row of `frame` from the columns `ids`, values
/// written as they stand in a row of the whole frame.
nb::list record_ids(nb::handle frame, nb::handle ids);

/// The ids given to a row check: `ids`, or the id feature names when none; each must be
/// an id feature ("X is not a valid id feature.").
nb::list checked_ids(nb::handle self, nb::handle ids);

/// Refuses an ordering check of a column that is neither a feature, the target, nor `also`
/// (the protected attribute; unset for none): "Feature or target X does not exist.".
void check_ordered_columns(nb::handle self, nb::handle gt_feature, nb::handle lt_feature, nb::handle also);

/// The rows of `frame` where `column lt` > `column gt` (a direct comparison; a missing value
/// on either side is never a violation).
Mask ordering_violations(nb::handle frame, nb::handle lt_feature, nb::handle gt_feature);

}  // namespace pellar::core::datasets::py
