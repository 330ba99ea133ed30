/*
 * Puts Python's functools.lru_cache in front of class members by replacing the class attribute,
 * and empties those memos together with the selection memos of the two prediction cache classes.
 */
#include "core/datasets/py/pandas_dataset_memos.hpp"

#include "common/py/import_cache.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/datasets/py/prediction_caches.hpp"
#include "core/datasets/py/selection_memo.hpp"
#include "core/datasets/py/simple_pandas_dataset.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

constexpr std::size_t kMemoCapacity = 128;

}  // namespace

nb::object memoised(nb::handle function) {
  return common::py::cached_module("functools").attr("lru_cache")("maxsize"_a = kMemoCapacity)(function);
}

void memoise_members(nb::handle cls, std::initializer_list<const char*> names) {
  for (const char* name : names) nb::setattr(cls, name, memoised(nb::getattr(cls, name)));
}

void clear_memos() {
  nb::handle mixin = nb::type<PandasDataset>();
  for (const char* member : {"feature_validation", "get_segment_data", "filter_count"}) {
    // The lookup of cache_clear relies on the lru_cache wrapper: a listed member that was not
    // memoised first raises AttributeError here and the later memos stay filled.
    mixin.attr(member).attr("cache_clear")();
  }
  nb::type<BiasPandasDataset>().attr("get_segment_data").attr("cache_clear")();
  nb::cast<SelectionMemo&>(nb::type<SimplePandasPredictionCache>().attr("_query_memo")).clear();
  nb::cast<SelectionMemo&>(nb::type<BiasPandasPredictionCache>().attr("_query_memo")).clear();
}

}  // namespace pellar::core::datasets::py
