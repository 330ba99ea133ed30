#pragma once

#include <cstdint>

#include "common/py/nb.hpp"
#include "core/datasets/py/column_store.hpp"

namespace pellar::core::datasets::py {

// The prediction caches of the pandas datasets: validation rows with their target,
// predictions and (bias kind) protected values, queried by condition. A condition is
// answered from the dataset's shared validation masks only while the cache holds exactly
// the unconditioned validation rows (`aligned`); otherwise it is evaluated on the cached
// rows. Results are remembered per class in a `SelectionMemo` (the class attribute
// `_query_memo`) keyed by the cache's token, its refill generation and the condition.
class PandasPredictionCache {
 public:
  PandasPredictionCache() = default;
  PandasPredictionCache(PandasPredictionCache&&) = default;
  PandasPredictionCache& operator=(PandasPredictionCache&&) = default;
  virtual ~PandasPredictionCache() = default;

  /// Takes the rows (renumbered) and the labels of their columns; a refill starts a new
  /// generation, so nothing remembered for the old rows is found again.
  void set_cache(nb::handle df, nb::handle target_label, nb::handle protected_label, nb::handle predicted_label);

  /// The rows satisfying `condition` (`self` is the cache object, for its class's memo).
  nb::object get_cache_query(nb::handle self, nb::handle condition);

  /// The cached rows satisfying `condition` (all of them for the empty text).
  nb::object rows_for(nb::handle self, nb::handle condition);

  int traverse(visitproc visit, void* arg) const;
  void clear();

  nb::object cache;
  nb::object target_label, protected_label, predicted_label;
  nb::object eval_cache;  // the dataset's validation masks, or None
  std::uint64_t token = 0;
  std::uint64_t generation = 0;
  bool aligned = false;
  bool allow_or = true;  // the simple kind's conditions may join clauses with "or"
  ColumnStore native;
};

/// `SimplePandasPredictionCache`: no protected values.
class SimplePandasPredictionCache : public PandasPredictionCache {};

/// `BiasPandasPredictionCache`: with the protected column; conditions join by "and" only.
class BiasPandasPredictionCache : public PandasPredictionCache {};

/// `__init__(self, df, target_label, predicted_label)` and
/// `__init__(self, df, target_label, protected_label, predicted_label)`: a new token from the
/// class's memo, then the rows.
void simple_cache_init(SimplePandasPredictionCache* self, nb::handle df, nb::handle target_label,
                       nb::handle predicted_label);
void bias_cache_init(BiasPandasPredictionCache* self, nb::handle df, nb::handle target_label,
                     nb::handle protected_label, nb::handle predicted_label);

nb::object get_data(nb::handle self, nb::handle condition);
nb::object get_target(nb::handle self, nb::handle condition);
nb::object get_protected(nb::handle self, nb::handle condition);
nb::object get_predicted(nb::handle self, nb::handle condition);

/// The cache object of a dataset after `cache_predictions(predictions, prediction_name,
/// condition)`: `existing` refilled, or a new cache of `cache_class` that reads the dataset's
/// validation masks `validation_masks`. `validation_rows` decides whether the cache is aligned.
nb::object keep_predictions(nb::object existing, nb::handle cache_class, nb::handle rows, nb::handle target_label,
                            nb::handle protected_label, nb::handle prediction_name, bool unconditioned,
                            std::int64_t validation_rows, nb::handle validation_masks);

}  // namespace pellar::core::datasets::py
