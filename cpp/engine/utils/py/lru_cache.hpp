#pragma once

#include "common/py/gil_safe_mutex.hpp"
#include "common/py/nb.hpp"

namespace pellar::engine::utils::py {

// A mapping of at most `maxlen` entries that forgets the least recently used one when a
// new key comes into a full cache. Entries live in an OrderedDict `d`, least recent
// first; lookups, `get` and membership tests refresh a key, `peek` does not. Each
// operation is one step under the cache's own lock (keys' hashing may run Python code,
// so a waiting thread gives up the interpreter lock).
class LRUCache {
 public:
  LRUCache(Py_ssize_t maxlen, nb::handle items);

  Py_ssize_t maxlen() const { return maxlen_; }
  nb::object get_item(nb::handle key);
  void set_item(nb::handle key, nb::handle value);
  void del_item(nb::handle key);
  bool contains(nb::handle key);
  nb::object get(nb::handle key, nb::handle fallback);
  nb::object peek(nb::handle key);
  void clear_entries();
  Py_ssize_t size();
  nb::list keys();
  nb::list values();
  nb::list items();
  nb::object d() const { return d_; }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  Py_ssize_t maxlen_;
  nb::object d_;
  common::py::GilSafeRecursiveMutex mutex_;
};

}  // namespace pellar::engine::utils::py
