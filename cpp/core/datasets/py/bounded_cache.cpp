/*
 * Implements a mapping that forgets its least recently used entry, with its operations built on
 * three primitives over one LRU: set_item, del_item and find or get_item. Reads go through the
 * refreshing lookup, so contains, get, setdefault and pop on a present key count as a use of it.
 * Writes from the constructor, setdefault and update pass through set_item, which keeps the rule
 * for a bound of 0 in one place.
 */
#include "core/datasets/py/bounded_cache.hpp"
#include "common/py/checked_objects.hpp"

#include <string>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;
using common::py::ObjectKey;

namespace {

// The abstract class is tested, so registered mapping types pass as well as dict and its
// subclasses.
bool is_mapping(nb::handle value) {
  return nb::isinstance(value, common::py::cached_module("collections.abc").attr("Mapping"));
}

// One (key, value) item of the pairs the cache is made from, refused as unpacking it into two
// names refuses it.
nb::list unpacked_pair(nb::handle item) {
  nb::list pair = common::py::as_list(item);
  if (pair.size() != 2) {
    throw nb::value_error(pair.size() < 2 ? "not enough values to unpack (expected 2)"
                                          : "too many values to unpack (expected 2)");
  }
  return pair;
}

// The `position`th item of the pairs an update reads, refused as a dictionary's update refuses it.
nb::list update_pair(nb::handle item, std::size_t position) {
  nb::list pair = common::py::as_list(item);
  if (pair.size() != 2) {
    // Positions count from 0: a third item of three values is reported as element #2 with length
    // 3.
    throw nb::value_error(("dictionary update sequence element #" + std::to_string(position) + " has length " +
                           std::to_string(pair.size()) + "; 2 is required")
                              .c_str());
  }
  return pair;
}

}  // namespace

// The pairs go in one by one through set_item, so with a bound of 2 the items a, b, c leave b and
// c. maxlen_ keeps the number as given, since set_item and repr need it, while the LRU gets the
// converted capacity.
Cache::Cache(std::int64_t maxlen, nb::handle items) : maxlen_(maxlen), cache_(common::py::lru_capacity(maxlen)) {
  if (items.is_none() || !common::py::truth(items)) return;
  for (nb::handle item : items) {
    nb::list pair = unpacked_pair(item);
    set_item(pair[0], pair[1]);
  }
}

nb::object Cache::get_item(nb::handle key) {
  std::optional<nb::object> value = cache_.get(ObjectKey(key));
  if (!value) common::py::raise_key_error(key);
  return std::move(*value);
}

void Cache::set_item(nb::handle key, nb::handle value) {
  ObjectKey entry(key);
  // A bound of 0 has no room: making room in the empty cache fails as an empty mapping's
  // removal of its oldest entry does.
  if (maxlen_ == 0 && !cache_.peek(entry)) throw nb::key_error("dictionary is empty");
  cache_.put(std::move(entry), nb::borrow(value));
}

void Cache::del_item(nb::handle key) {
  if (!cache_.take(ObjectKey(key))) common::py::raise_key_error(key);
}

// A miss gives an unset object, not None, so that a stored None still counts as present for the
// callers that test is_valid.
nb::object Cache::find(nb::handle key) {
  std::optional<nb::object> value = cache_.get(ObjectKey(key));
  return value ? std::move(*value) : nb::object();
}

nb::object Cache::get(nb::handle key, nb::handle fallback) {
  nb::object value = find(key);
  return value.is_valid() ? value : nb::borrow(fallback);
}

nb::object Cache::setdefault(nb::handle key, nb::handle fallback) {
  nb::object value = find(key);
  if (value.is_valid()) return value;
  set_item(key, fallback);
  return nb::borrow(fallback);
}

nb::object Cache::pop(nb::handle key, nb::args fallback) {
  // The count is checked before the lookup, so a refused call leaves the order of use untouched.
  if (fallback.size() > 1) throw nb::type_error("pop expected at most 2 arguments");
  nb::object value = find(key);
  if (!value.is_valid()) {
    if (fallback.size() == 1) return fallback[0];
    common::py::raise_key_error(key);
  }
  del_item(key);
  return value;
}

nb::tuple Cache::popitem() {
  std::optional<ObjectKey> oldest = cache_.oldest();
  if (!oldest) throw nb::key_error();
  // The key is held by its own reference because del_item removes the entry it came from.
  nb::object key = nb::borrow(oldest->object());
  nb::object value = get_item(key);
  del_item(key);
  return common::py::tuple_of(key, value);
}

void Cache::clear_entries() {
  while (cache_.size() > 0) popitem();
}

void Cache::update(nb::handle other, nb::kwargs values) {
  if (other.is_valid() && !other.is_none()) {
    if (is_mapping(other)) {
      for (nb::handle key : other) set_item(key, other[key]);
    } else if (nb::hasattr(other, "keys")) {
      for (nb::handle key : other.attr("keys")()) set_item(key, other[key]);
    } else {
      std::size_t position = 0;
      for (nb::handle item : other) {
        nb::list pair = update_pair(item, position++);
        set_item(pair[0], pair[1]);
      }
    }
  }
  // Keywords are applied last, so they win over the same key in other. Entries are written as they
  // are read: a failure part way leaves the earlier ones stored.
  for (auto [key, value] : values) set_item(key, value);
}

nb::object Cache::equals(nb::handle other) const {
  // NotImplemented lets Python try the other operand's comparison before it settles on unequal.
  if (!is_mapping(other)) return nb::borrow(Py_NotImplemented);
  nb::handle dict = common::py::cached_module("builtins").attr("dict");
  // Both sides are compared as plain dicts, so neither the order of use nor the bound matters.
  return nb::bool_(dict(common::py::lru_items(cache_)).equal(dict(other.attr("items")())));
}

nb::str Cache::repr() const {
  return nb::str("Cache(maxlen={}, items={})").format(maxlen_, common::py::lru_items(cache_));
}

nb::object Cache::iter(nb::handle self) {
  return common::py::lru_key_iterator(self, nb::cast<const Cache&>(self).cache_);
}

}  // namespace pellar::core::datasets::py
