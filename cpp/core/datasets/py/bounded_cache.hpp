#pragma once

#include <cstdint>

#include "common/py/nb.hpp"
#include "common/py/object_lru.hpp"

namespace pellar::core::datasets::py {

// `Cache`: a mapping of at most `maxlen` entries that forgets the least recently used one
// (a bound of 0 holds nothing, a negative one has no bound), over the common LRU of Python
// objects; reads refresh a key. It is registered as a `collections.abc.MutableMapping`,
// whose derived operations it supplies the way the mapping mixins build them: on its own
// primitives, so that they refresh and evict alike. `d` is an OrderedDict of the entries.
class Cache {
 public:
  Cache(std::int64_t maxlen, nb::handle items);

  nb::object get_item(nb::handle key);
  void set_item(nb::handle key, nb::handle value);
  void del_item(nb::handle key);
  /// The refreshed value of `key`, or an unset object on a miss (no exception raised).
  nb::object find(nb::handle key);

  bool contains(nb::handle key) { return find(key).is_valid(); }
  nb::object get(nb::handle key, nb::handle fallback);
  nb::object setdefault(nb::handle key, nb::handle fallback);
  /// The value of `key`, removed; `fallback` (at most one value) on a miss, else KeyError.
  nb::object pop(nb::handle key, nb::args fallback);
  nb::tuple popitem();
  void clear_entries();
  void update(nb::handle other, nb::kwargs values);
  nb::object equals(nb::handle other) const;
  nb::str repr() const;
  /// The keys, least recently used first; a change of the order fails the walk's next step.
  static nb::object iter(nb::handle self);

  std::int64_t maxlen() const { return maxlen_; }
  std::size_t size() const { return cache_.size(); }
  nb::object d() const { return common::py::lru_ordered_dict(cache_); }

  int traverse(visitproc visit, void* arg) const { return common::py::lru_traverse(cache_, visit, arg); }
  void clear() { cache_.clear(); }

 private:
  std::int64_t maxlen_;
  common::py::ObjectLru cache_;
};

}  // namespace pellar::core::datasets::py
