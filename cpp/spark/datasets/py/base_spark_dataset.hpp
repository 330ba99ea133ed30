#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <string>

#include "common/py/gc_slots.hpp"
#include "common/py/nb.hpp"
#include "core/datasets/dataset_kinds.hpp"

namespace pellar::spark::datasets::py {

/// What the construction of a Spark dataset is given, by name.
struct SparkDatasetParts {
  nb::object training_data = nb::none(), validation_data = nb::none(), testing_data = nb::none();
  nb::object feature_names = nb::none(), categorical_features = nb::none(), continuous_features = nb::none();
  nb::object date_features = nb::none(), id_features = nb::none();
  nb::object history = nb::none(), target_name = nb::none(), prediction_name = nb::none(), name = nb::none();
  bool target_categorical = true;
  bool predictions_categorical = true;
};

// The state every Spark dataset shares: the caller's three split frames, their union
// (coalesced and persisted while the dataset lives), the feature names by kind and the
// checksums. Every operation builds lazy plans on these frames and runs its jobs in the
// caller's Spark session; only aggregates come back.
class BaseSparkDatasetMixin {
 public:
  BaseSparkDatasetMixin() = default;
  BaseSparkDatasetMixin(const BaseSparkDatasetMixin&) = delete;
  BaseSparkDatasetMixin& operator=(const BaseSparkDatasetMixin&) = delete;
  virtual ~BaseSparkDatasetMixin();

  /// Checks the parts in order (ValueError with the first failing check) and sets every field.
  void initialize(const SparkDatasetParts& parts);

  bool has_predictions() const { return !prediction_name.is_none(); }
  /// The frame of a split (`ALL`: the union).
  nb::object split_frame(core::datasets::DatasetSegment segment) const;

  nb::object history = nb::none();
  nb::object empty_pred = nb::none();
  nb::object training_data = nb::none(), validation_data = nb::none(), testing_data = nb::none();
  nb::list feature_names, categorical_features, continuous_features, date_features, id_features;
  nb::list non_id_date_features;
  // What the scans and trees measure: the features but the ids, dates among them, in column order.
  nb::list measured_features;
  bool target_categorical = true;
  bool prediction_categorical = true;
  nb::object target_name = nb::none(), prediction_name = nb::none(), name = nb::none();
  std::string id;
  nb::object overall_checksum = nb::str("");
  nb::dict checksum;
  nb::object all_data = nb::none();
  /// Which splits (training, validation, testing) were not given and stand as empty frames
  /// of the first given split's columns: they hold no rows without a job to say so.
  std::array<bool, 3> stand_in_splits = {false, false, false};
  /// Whether `all_data` is the dataset's own persisted union, released with the dataset (not a
  /// split the caller persisted, which stands for the union and stays the caller's).
  bool owns_union = true;
  /// The rows of `all_data` where the dataset's build counted them already (its checksum's
  /// aggregate over the union, or over each split), so that `number_of_samples` runs no job
  /// of its own.
  std::optional<std::int64_t> union_rows;
  /// The rows of each split (training, validation, testing) where the build counted them.
  std::array<std::optional<std::int64_t>, 3> split_rows;
  /// The (least, greatest, any fraction) cells of every numeric column of `all_data`, by
  /// column name, measured together the first time a histogram of one of them is asked.
  nb::dict chart_bounds;
  /// Where the build's checksum aggregate read `all_data` itself (one split given): the
  /// (least, greatest, present values[, sum, population variance]) of each numeric feature, by
  /// name, the extremes of the column's own type and, where the read's aggregate had room for
  /// them, the sum and variance of its values as doubles,
  /// measured in the same read, so that a drift scan of the dataset runs no aggregate of its own
  /// for them.
  nb::dict numeric_statistics;

  virtual int traverse(visitproc visit, void* arg) const;
  virtual void clear();

 private:
  /// Lets Spark drop the cached union (without waiting) unless the interpreter is exiting.
  void release_union() noexcept;
};

/// The Spark dataset state of a dataset object.
BaseSparkDatasetMixin& spark_state(nb::handle self);

/// `number_of_features` etc. need the restricted names as the object's class answers them.
nb::tuple restricted_names(nb::handle self);
nb::tuple all_feature_names(nb::handle self);
nb::tuple feature_names_of(nb::handle self);
/// The feature names but the ids (dates among them), in column order.
nb::tuple measured_feature_names_of(nb::handle self);
nb::tuple get_restricted_features(const BaseSparkDatasetMixin& d);
void set_categorical_features(nb::handle self, nb::handle value);
void set_continuous_features(nb::handle self, nb::handle value);

/// The row count of a frame (a Spark job).
std::int64_t row_count(nb::handle frame);

/// `select` of the columns `names` (quoted) from `frame`.
nb::object select_names(nb::handle frame, nb::handle names);

nb::object feature(nb::handle self, nb::handle name, nb::handle mask);
nb::object feature_of_split(const BaseSparkDatasetMixin& d, core::datasets::DatasetSegment segment, nb::handle name,
                            nb::handle mask);
bool is_numerical(const BaseSparkDatasetMixin& d, nb::handle afeature);
nb::object to_dataframe(const BaseSparkDatasetMixin& d);

// --- profiles, histogram, segment access, statistics (base_spark_dataset_stats.cpp)

nb::object get_feature_profile(nb::handle self, nb::handle feature, nb::handle feature_vals, nb::handle atype);
nb::object generate_data_profile(nb::handle self, nb::handle group_by);
nb::tuple histogram(nb::handle self, nb::handle feature_name, std::int64_t bins);
nb::object get_segment_data(nb::handle self, nb::handle name, core::datasets::DatasetSegment segment, nb::handle mask);
std::int64_t filter_count(nb::handle self, nb::handle condition, core::datasets::DatasetSegment segment);
/// The smallest and the largest present value of the selection, and for a number column their
/// mean, from one aggregate (None for each when no value is present; a decimal's mean None too
/// where its sum overflows).
nb::tuple feature_extremes(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask);
/// The key under which the bindings hold `feature_extremes` behind a memo, which
/// `feature_min`, `feature_max` and a number column's `mean` read.
inline constexpr const char* kExtremesMemo = "spark.datasets.extremes";
nb::object feature_min(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask);
nb::object feature_max(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask);
nb::object feature_combined_std(nb::handle self, nb::handle other, nb::handle name, nb::handle segment,
                                nb::handle mask);
nb::tuple get_feature_categories(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask);
bool all_identical(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask);
nb::object median(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask);
nb::object mean(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask);
nb::list quantiles(nb::handle self, nb::handle name, nb::handle quantile_vals, nb::handle segment, nb::handle mask);
nb::tuple get_metric_calculation_params(nb::handle self, nb::handle condition);

// --- row checks (base_spark_dataset_checks.cpp)

nb::object check_column_ordering_violations(nb::handle self, nb::handle gt_feature, nb::handle lt_feature,
                                            nb::handle ids);
nb::object check_duplicate_row_violations(nb::handle self, nb::handle duplicate_features_subset, nb::handle ids);
nb::object check_missing_ids(nb::handle self, nb::handle id_feature, nb::handle primary_ids);

/// The (index, row) pairs of a frame's rows, fetched from Spark as they are asked for
/// (`toLocalIterator`), each row a pandas Series labelled by the frame's columns.
class SparkRowPairs {
 public:
  SparkRowPairs(nb::object rows, nb::object columns) : rows_(std::move(rows)), columns_(std::move(columns)) {}
  nb::object next();

  int traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, rows_, columns_); }
  void clear() { rows_ = columns_ = nb::object(); }

 private:
  nb::object rows_, columns_;
  std::int64_t index_ = 0;
};

}  // namespace pellar::spark::datasets::py
