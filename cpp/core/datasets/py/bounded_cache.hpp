#pragma once

#include <cstdint>

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// `Cache`: a mapping of at most `maxlen` entries that forgets the least recently used one
// (a bound of 0 holds nothing, a negative one has no bound). Its entries live in an
// OrderedDict `d` whose order is the recency order; reads refresh a key. It is registered
// as a `collections.abc.MutableMapping`, whose derived operations it supplies the way the
// mapping mixins build them: on its own primitives, so that they refresh and evict alike.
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

  std::int64_t maxlen() const { return maxlen_; }
  std::size_t size() const { return nb::len(d_); }
  nb::object d() const { return d_; }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  std::int64_t maxlen_;
  nb::object d_;
};

}  // namespace pellar::core::datasets::py
