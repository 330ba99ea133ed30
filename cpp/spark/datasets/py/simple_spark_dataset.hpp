#pragma once

#include "common/py/gc_slots.hpp"
#include "common/py/nb.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"

namespace pellar::spark::datasets::py {

// The cached validation rows a tree scores its conditions on, with the names of the target
// and prediction columns. Refilling it releases the rows it cached before.
class SimpleSparkPredictionCache {
 public:
  SimpleSparkPredictionCache(nb::handle df, nb::handle target_label, nb::handle predicted_label);
  SimpleSparkPredictionCache(const SimpleSparkPredictionCache&) = delete;
  SimpleSparkPredictionCache& operator=(const SimpleSparkPredictionCache&) = delete;
  ~SimpleSparkPredictionCache();

  nb::object get_data(nb::handle condition) const;
  void set_cache(nb::handle df, nb::handle target_label, nb::handle predicted_label);

  nb::object cache = nb::none();
  nb::object target_label = nb::none();
  nb::object predicted_label = nb::none();

  int traverse(visitproc visit, void* arg) const {
    return common::py::visit_all(visit, arg, cache, target_label, predicted_label, rows_of_conditions_);
  }
  void clear();

 private:
  void release() noexcept;
  /// The rows of each condition asked, the same frame each time (answers kept for a frame
  /// then reach every question about those rows).
  mutable nb::dict rows_of_conditions_;
};

// The plain dataset over Spark frames: the mixin's state, its checksums, and a prediction cache.
class SimpleSparkDataset : public BaseSparkDatasetMixin {
 public:
  nb::object prediction_cache = nb::none();

  int traverse(visitproc visit, void* arg) const override;
  void clear() override;
};

/// Whether a condition text means all rows (none or empty).
bool no_condition(nb::handle condition);

/// The names of `names` that are among `features`, in their order.
nb::list names_within(nb::handle names, nb::handle features);

/// The rows of the split `frame` (the split `own`) that `condition` keeps, without the
/// prediction column, when `segment` covers that split; None when it does not.
nb::object filtered_split(const BaseSparkDatasetMixin& d, const nb::object& frame, nb::handle condition,
                          core::datasets::DatasetSegment segment, core::datasets::DatasetSegment own);

/// The constructor: the mixin's checks, then each split's checksum (zeros when algorithmic).
void simple_spark_init(SimpleSparkDataset* self, const SparkDatasetParts& parts, bool is_algorithmic);

/// Stores the split checksums (xxhash64 sums with the column names folded in) and their sum.
void store_spark_checksums(BaseSparkDatasetMixin& d, bool zero);

bool spark_compare_feature(nb::handle self, nb::handle other_dataset, nb::handle afeature);
nb::object spark_filter(nb::handle self, nb::handle condition, core::datasets::DatasetSegment segment);
void spark_cache_predictions(nb::handle self, nb::handle predictions, nb::handle prediction_name, nb::handle condition);

}  // namespace pellar::spark::datasets::py
