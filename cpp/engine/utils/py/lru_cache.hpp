#pragma once

#include "common/py/nb.hpp"
#include "common/py/object_lru.hpp"

namespace pellar::engine::utils::py {

// A mapping of at most `maxlen` entries that forgets the least recently used one when a
// new key comes into a full cache: the common LRU of Python objects. Lookups, `get` and
// membership tests refresh a key, `peek` does not; `d` is an OrderedDict of the entries,
// least recent first.
class LRUCache {
 public:
  LRUCache(Py_ssize_t maxlen, nb::handle items);

  Py_ssize_t maxlen() const { return static_cast<Py_ssize_t>(cache_.maxlen()); }
  nb::object get_item(nb::handle key);
  void set_item(nb::handle key, nb::handle value);
  void del_item(nb::handle key);
  bool contains(nb::handle key);
  nb::object get(nb::handle key, nb::handle fallback);
  nb::object peek(nb::handle key);
  void clear_entries() { cache_.clear(); }
  Py_ssize_t size() const { return static_cast<Py_ssize_t>(cache_.size()); }
  nb::list keys() const { return common::py::lru_keys(cache_); }
  nb::list values() const { return common::py::lru_values(cache_); }
  nb::list items() const { return common::py::lru_items(cache_); }
  nb::object d() const { return common::py::lru_ordered_dict(cache_); }

  int traverse(visitproc visit, void* arg) const { return common::py::lru_traverse(cache_, visit, arg); }
  void clear() { cache_.clear(); }

 private:
  common::py::ObjectLru cache_;
};

}  // namespace pellar::engine::utils::py
