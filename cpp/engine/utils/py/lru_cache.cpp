/*
 * Puts Python mapping behaviour on top of the shared ObjectLru: each key is wrapped in an
 * ObjectKey, and a missing key becomes a KeyError except in `get` and `contains`.
 */
#include "engine/utils/py/lru_cache.hpp"

#include <cstddef>

#include "common/errors.hpp"

namespace pellar::engine::utils::py {

using common::py::ObjectKey;

namespace {

// Runs in the constructor's initializer list, before the cache exists; a negative value would
// otherwise become a huge capacity in the cast.
std::size_t checked_capacity(Py_ssize_t maxlen) {
  if (maxlen < 1) throw common::InvalidArgument("maxlen must be at least 1.");
  return static_cast<std::size_t>(maxlen);
}

}  // namespace

LRUCache::LRUCache(Py_ssize_t maxlen, nb::handle items) : cache_(checked_capacity(maxlen)) {
  if (items.is_none()) return;
  // Checked before the first insertion, so loading cannot evict entries. The last key iterated
  // ends up the most recent.
  if (static_cast<Py_ssize_t>(nb::len(items)) > maxlen) throw common::InvalidArgument("items must not exceed maxlen.");
  for (nb::handle key : items) set_item(key, items[key]);
}

nb::object LRUCache::get_item(nb::handle key) {
  std::optional<nb::object> value = cache_.get(ObjectKey(key));
  if (!value) common::py::raise_key_error(key);
  return std::move(*value);
}

void LRUCache::set_item(nb::handle key, nb::handle value) { cache_.put(ObjectKey(key), nb::borrow(value)); }

void LRUCache::del_item(nb::handle key) {
  if (!cache_.take(ObjectKey(key))) common::py::raise_key_error(key);
}

// Goes through `get`, so even a membership test can change which key is evicted next.
bool LRUCache::contains(nb::handle key) { return cache_.get(ObjectKey(key)).has_value(); }

nb::object LRUCache::get(nb::handle key, nb::handle fallback) {
  std::optional<nb::object> value = cache_.get(ObjectKey(key));
  return value ? std::move(*value) : nb::borrow(fallback);
}

nb::object LRUCache::peek(nb::handle key) {
  std::optional<nb::object> value = cache_.peek(ObjectKey(key));
  if (!value) common::py::raise_key_error(key);
  return std::move(*value);
}

}  // namespace pellar::engine::utils::py
