#include "engine/utils/py/lru_cache.hpp"

#include <mutex>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::engine::utils::py {
namespace {
using namespace nb::literals;
using Guard = std::lock_guard<common::py::GilSafeRecursiveMutex>;
}

LRUCache::LRUCache(Py_ssize_t maxlen, nb::handle items) : maxlen_(maxlen) {
  if (maxlen_ < 1) throw common::InvalidArgument("maxlen must be at least 1.");
  d_ = common::py::cached_module("collections").attr("OrderedDict")();
  if (items.is_none()) return;
  if (static_cast<Py_ssize_t>(nb::len(items)) > maxlen_) throw common::InvalidArgument("items must not exceed maxlen.");
  for (nb::handle key : items) set_item(key, items[key]);
}

nb::object LRUCache::get_item(nb::handle key) {
  Guard guard(mutex_);
  nb::object value = d_[key];  // KeyError before anything moves
  d_.attr("move_to_end")(key);
  return value;
}

void LRUCache::set_item(nb::handle key, nb::handle value) {
  Guard guard(mutex_);
  if (common::py::sequence_contains(d_, key)) {
    d_.attr("move_to_end")(key);
  } else if (static_cast<Py_ssize_t>(nb::len(d_)) >= maxlen_) {
    d_.attr("popitem")("last"_a = false);
  }
  d_[key] = value;
}

void LRUCache::del_item(nb::handle key) {
  Guard guard(mutex_);
  d_.attr("__delitem__")(key);
}

bool LRUCache::contains(nb::handle key) {
  Guard guard(mutex_);
  if (!common::py::sequence_contains(d_, key)) return false;
  d_.attr("move_to_end")(key);
  return true;
}

nb::object LRUCache::get(nb::handle key, nb::handle fallback) {
  Guard guard(mutex_);
  if (!common::py::sequence_contains(d_, key)) return nb::borrow(fallback);
  return get_item(key);
}

nb::object LRUCache::peek(nb::handle key) {
  Guard guard(mutex_);
  return d_[key];
}

void LRUCache::clear_entries() {
  Guard guard(mutex_);
  d_.attr("clear")();
}

Py_ssize_t LRUCache::size() {
  Guard guard(mutex_);
  return static_cast<Py_ssize_t>(nb::len(d_));
}

nb::list LRUCache::keys() {
  Guard guard(mutex_);
  return nb::list(d_.attr("keys")());
}

nb::list LRUCache::values() {
  Guard guard(mutex_);
  return nb::list(d_.attr("values")());
}

nb::list LRUCache::items() {
  Guard guard(mutex_);
  return nb::list(d_.attr("items")());
}

int LRUCache::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, d_); }

void LRUCache::clear() { d_ = nb::object(); }

}  // namespace pellar::engine::utils::py
