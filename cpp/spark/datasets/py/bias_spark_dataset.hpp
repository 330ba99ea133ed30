#pragma once

#include <cstdint>

#include "common/py/gc_slots.hpp"
#include "common/py/nb.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"

namespace pellar::spark::datasets::py {

// The cached validation rows with predictions a bias analysis groups by the protected
// column, with the names of the target, protected and prediction columns. The answers of
// `get_data` are remembered per (cache, condition, filling) in one memo of 128 entries that
// every bias Spark prediction cache shares: a refilled cache counts one filling more, so it
// never answers rows it held before.
/// The key under which the bindings hold the memo of `BiasSparkPredictionCache::get_data`.
inline constexpr const char* kBiasRowsMemo = "spark.datasets.bias_prediction_rows";

class BiasSparkPredictionCache {
 public:
  BiasSparkPredictionCache(nb::handle df, nb::handle target_label, nb::handle protected_label,
                           nb::handle predicted_label);
  BiasSparkPredictionCache(const BiasSparkPredictionCache&) = delete;
  BiasSparkPredictionCache& operator=(const BiasSparkPredictionCache&) = delete;
  ~BiasSparkPredictionCache();

  /// The cached rows under `condition` (memoised), all of them for the empty text.
  static nb::object get_data(nb::handle self, nb::handle condition);
  /// The cached rows under `condition`, planned anew.
  nb::object rows_under(nb::handle condition) const;
  void set_cache(nb::handle df, nb::handle target_label, nb::handle protected_label, nb::handle predicted_label);

  nb::object cache = nb::none();
  nb::object target_label = nb::none(), protected_label = nb::none(), predicted_label = nb::none();
  std::uint64_t filling = 0;  ///< how many times the cache has been (re)filled

  int traverse(visitproc visit, void* arg) const {
    return common::py::visit_all(visit, arg, cache, target_label, protected_label, predicted_label);
  }
  void clear();
};

// A Spark dataset with a protected column: it stays in every split frame and, unless it is
// retained as a feature, counts among the restricted names the analyses leave out.
class BiasSparkDataset : public BaseSparkDatasetMixin {
 public:
  nb::object protected_name = nb::none();
  bool retain_protected_feature = false;
  nb::object prediction_cache = nb::none();

  int traverse(visitproc visit, void* arg) const override;
  void clear() override;
};

/// The constructor: the mixin's checks, the protected checks, then the split checksums.
void bias_spark_init(BiasSparkDataset* self, const SparkDatasetParts& parts, nb::handle protected_name,
                     bool retain_protected_feature, bool is_algorithmic);

nb::tuple bias_restricted_features(const BiasSparkDataset& d);
nb::tuple bias_metric_calculation_params(const BiasSparkDataset& d, nb::handle condition);
nb::object bias_segment_data(nb::handle self, nb::handle name, core::datasets::DatasetSegment segment, nb::handle mask);
nb::object bias_filter(nb::handle self, nb::handle condition, core::datasets::DatasetSegment segment);
bool bias_compare_feature(nb::handle self, nb::handle other_dataset, nb::handle afeature);
void bias_cache_predictions(nb::handle self, nb::handle predictions, nb::handle prediction_name, nb::handle condition);
/// The protected column of one split (`ALL`: of every split).
nb::object protected_of(const BiasSparkDataset& d, core::datasets::DatasetSegment segment);

}  // namespace pellar::spark::datasets::py
