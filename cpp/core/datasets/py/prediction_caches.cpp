/*
 * Answers row and column requests on cached predictions by turning a condition into a boolean mask
 * and indexing the held frame with it. A request passes through rows_for to get_cache_query, which
 * tries the class's memo, then the shared masks, then parsing and evaluation. Token and generation
 * together keep the remembered results of different caches and fillings apart, while
 * keep_predictions decides between creating and refilling a cache.
 */
#include "core/datasets/py/prediction_caches.hpp"

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "core/datasets/py/bounded_cache.hpp"
#include "core/datasets/py/selection_memo.hpp"
#include "core/datasets/py/values_internal.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

// The memo of the cache's class, shared by every cache of that class.
SelectionMemo& memo_of(nb::handle self) { return nb::cast<SelectionMemo&>(self.attr("_query_memo")); }

PandasPredictionCache& cache_state(nb::handle self) { return nb::cast<PandasPredictionCache&>(self); }

}  // namespace

void PandasPredictionCache::set_cache(nb::handle df, nb::handle target, nb::handle protected_values,
                                      nb::handle predicted) {
  // Rows labelled 7 and 9 become 0 and 1; the old labels are dropped rather than kept as a column.
  cache = df.attr("reset_index")("drop"_a = true);
  ++generation;
  // Stays false until keep_predictions has compared the new rows, so after a direct call
  // conditions are evaluated on the rows themselves.
  aligned = false;
  native = ColumnStore();
  target_label = nb::borrow(target);
  protected_label = nb::borrow(protected_values);
  predicted_label = nb::borrow(predicted);
}

nb::object PandasPredictionCache::get_cache_query(nb::handle self, nb::handle condition) {
  if (!nb::isinstance<nb::str>(condition)) throw common::TypeMismatch("A condition must be a text.");
  SelectionMemo& memo = memo_of(self);
  const std::string text = nb::cast<std::string>(condition);
  nb::object remembered = memo.get(token, generation, text);
  // None marks a miss, which is unambiguous because the value stored below is a selection from the
  // frame.
  if (!remembered.is_none()) return remembered;
  nb::object rows;
  nb::object shared;
  if (aligned && eval_cache.is_valid() && !eval_cache.is_none()) {
    // A condition absent from the masks leaves an invalid object, not None, and falls through to
    // evaluation.
    shared = nb::isinstance<Cache>(eval_cache)                      ? nb::cast<Cache&>(eval_cache).find(condition)
             : common::py::sequence_contains(eval_cache, condition) ? nb::object(eval_cache[condition])
                                                                    : nb::object();
  }
  if (shared.is_valid()) {
    // A plain array selects by position; a pandas Series would be matched by its index labels,
    // which the renumbered frame need not share.
    rows = shared.attr("to_numpy")("dtype"_a = "bool");
  } else {
    const auto tree = parse_condition_cached(text, {.allow_or = allow_or});
    rows = mask_to_numpy(evaluate_mask(native, cache, *tree));
  }
  nb::object result = cache[rows];
  memo.put(token, generation, text, result);
  return result;
}

nb::object PandasPredictionCache::rows_for(nb::handle self, nb::handle condition) {
  // The held frame itself is returned, not a copy, so a caller's change to it changes the cached
  // rows.
  if (is_empty_text(condition)) return cache;
  return self.attr("get_cache_query")(condition);
}

int PandasPredictionCache::traverse(visitproc visit, void* arg) const {
  if (int result = common::py::visit_all(visit, arg, cache, target_label, protected_label, predicted_label, eval_cache);
      result != 0) {
    return result;
  }
  return native.traverse(visit, arg);
}

void PandasPredictionCache::clear() { *this = PandasPredictionCache(); }

void simple_cache_init(SimplePandasPredictionCache* self, nb::handle df, nb::handle target_label,
                       nb::handle predicted_label) {
  // Filled in a local first, so an exception from pandas leaves nothing constructed in the storage
  // of self.
  SimplePandasPredictionCache cache;
  cache.eval_cache = nb::none();
  cache.token = memo_of(nb::type<SimplePandasPredictionCache>()).new_token();
  cache.set_cache(df, target_label, nb::none(), predicted_label);
  new (self) SimplePandasPredictionCache(std::move(cache));
}

void bias_cache_init(BiasPandasPredictionCache* self, nb::handle df, nb::handle target_label,
                     nb::handle protected_label, nb::handle predicted_label) {
  BiasPandasPredictionCache cache;
  cache.eval_cache = nb::none();
  cache.allow_or = false;
  cache.token = memo_of(nb::type<BiasPandasPredictionCache>()).new_token();
  cache.set_cache(df, target_label, protected_label, predicted_label);
  new (self) BiasPandasPredictionCache(std::move(cache));
}

nb::object get_data(nb::handle self, nb::handle condition) { return cache_state(self).rows_for(self, condition); }

nb::object get_target(nb::handle self, nb::handle condition) {
  PandasPredictionCache& cache = cache_state(self);
  return cache.rows_for(self, condition)[cache.target_label];
}

nb::object get_protected(nb::handle self, nb::handle condition) {
  PandasPredictionCache& cache = cache_state(self);
  // Checked before selecting rows, so without a protected column the condition is not even parsed.
  if (cache.protected_label.is_none()) return nb::none();
  return cache.rows_for(self, condition)[cache.protected_label];
}

nb::object get_predicted(nb::handle self, nb::handle condition) {
  PandasPredictionCache& cache = cache_state(self);
  return cache.rows_for(self, condition)[cache.predicted_label];
}

nb::object keep_predictions(nb::object existing, nb::handle cache_class, nb::handle rows, nb::handle target_label,
                            nb::handle protected_label, nb::handle prediction_name, bool unconditioned,
                            std::int64_t validation_rows, nb::handle validation_masks) {
  nb::object cache = existing;
  if (!cache.is_valid() || cache.is_none()) {
    cache = protected_label.is_none() ? cache_class(rows, target_label, prediction_name)
                                      : cache_class(rows, target_label, protected_label, prediction_name);
    // Only a new cache receives the masks; a refilled one goes on reading the object it got at
    // creation.
    cache_state(cache).eval_cache = nb::borrow(validation_masks);
  } else {
    cache_state(cache).set_cache(rows, target_label, protected_label, prediction_name);
  }
  // Must follow set_cache, which clears the flag. With 1000 validation rows, 1000 unconditioned
  // rows give true, while 400 rows, or 1000 with a condition, give false.
  cache_state(cache).aligned = unconditioned && static_cast<std::int64_t>(nb::len(rows)) == validation_rows;
  return cache;
}

}  // namespace pellar::core::datasets::py
