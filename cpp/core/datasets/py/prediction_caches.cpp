#include "core/datasets/py/prediction_caches.hpp"

#include "common/errors.hpp"
#include "core/datasets/py/column_store.hpp"
#include "core/datasets/py/selection_memo.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

bool is_empty_text(nb::handle text) { return nb::isinstance<nb::str>(text) && nb::len(text) == 0; }

SelectionMemo& memo_of(nb::handle self) { return nb::cast<SelectionMemo&>(self.attr("_query_memo")); }

void start(nb::handle self) {
  nb::setattr(self, "_eval_cache", nb::none());
  nb::setattr(self, "_token", nb::int_(memo_of(self).new_token()));
  nb::setattr(self, "_generation", nb::int_(0));
}

void store(nb::handle self, nb::handle df) {
  nb::setattr(self, "_cache", df.attr("reset_index")("drop"_a = true));
  // A refill starts a new generation: nothing remembered for the old rows is found again.
  nb::setattr(self, "_generation", nb::int_(nb::cast<std::uint64_t>(self.attr("_generation")) + 1));
  nb::setattr(self, "_aligned", nb::bool_(false));
  nb::setattr(self, "_native", nb::cast(ColumnStore()));
}

nb::object cache_query(nb::handle self, nb::handle condition, bool allow_or) {
  if (!nb::isinstance<nb::str>(condition)) throw common::TypeMismatch("A condition must be a text.");
  SelectionMemo& memo = memo_of(self);
  const auto token = nb::cast<std::uint64_t>(self.attr("_token"));
  const auto generation = nb::cast<std::uint64_t>(self.attr("_generation"));
  const std::string text = nb::cast<std::string>(condition);
  nb::object remembered = memo.get(token, generation, text);
  if (!remembered.is_none()) return remembered;
  nb::object cache = self.attr("_cache");
  nb::object eval_cache = self.attr("_eval_cache");
  nb::object rows;
  if (!eval_cache.is_none() && PyObject_IsTrue(self.attr("_aligned").ptr()) == 1 &&
      common::py::sequence_contains(eval_cache, condition)) {
    rows = eval_cache[condition].attr("to_numpy")("dtype"_a = "bool");
  } else {
    const auto tree = parse_condition_cached(text, {.allow_or = allow_or});
    rows = mask_to_numpy(evaluate_mask(nb::cast<ColumnStore&>(self.attr("_native")), cache, *tree));
  }
  nb::object result = cache[rows];
  memo.put(token, generation, text, result);
  return result;
}

nb::object rows_for(nb::handle self, nb::handle condition) {
  if (is_empty_text(condition)) return self.attr("_cache");
  return self.attr("get_cache_query")(condition);
}

}  // namespace

void simple_cache_init(nb::handle self, nb::handle df, nb::handle target_label, nb::handle predicted_label) {
  start(self);
  self.attr("set_cache")(df, target_label, predicted_label);
}

void bias_cache_init(nb::handle self, nb::handle df, nb::handle target_label, nb::handle protected_label,
                     nb::handle predicted_label) {
  start(self);
  self.attr("set_cache")(df, target_label, protected_label, predicted_label);
}

void simple_set_cache(nb::handle self, nb::handle df, nb::handle target_label, nb::handle predicted_label) {
  store(self, df);
  nb::setattr(self, "_target_label", target_label);
  nb::setattr(self, "_predicted_label", predicted_label);
}

void bias_set_cache(nb::handle self, nb::handle df, nb::handle target_label, nb::handle protected_label,
                    nb::handle predicted_label) {
  store(self, df);
  nb::setattr(self, "_target_label", target_label);
  nb::setattr(self, "_protected_label", protected_label);
  nb::setattr(self, "_predicted_label", predicted_label);
}

void set_eval_cache(nb::handle self, nb::handle eval_cache) { nb::setattr(self, "_eval_cache", eval_cache); }

nb::object simple_get_cache_query(nb::handle self, nb::handle condition) { return cache_query(self, condition, true); }

nb::object bias_get_cache_query(nb::handle self, nb::handle condition) { return cache_query(self, condition, false); }

nb::object get_data(nb::handle self, nb::handle condition) { return rows_for(self, condition); }

nb::object get_target(nb::handle self, nb::handle condition) {
  return rows_for(self, condition)[self.attr("_target_label")];
}

nb::object simple_get_protected(nb::handle, nb::handle) { return nb::none(); }

nb::object bias_get_protected(nb::handle self, nb::handle condition) {
  return rows_for(self, condition)[self.attr("_protected_label")];
}

nb::object get_predicted(nb::handle self, nb::handle condition) {
  return rows_for(self, condition)[self.attr("_predicted_label")];
}

void set_aligned(nb::handle cache, bool aligned) { nb::setattr(cache, "_aligned", nb::bool_(aligned)); }

}  // namespace pellar::core::datasets::py
