#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/lru_cache.hpp"
#include "common/py/gil_safe_mutex.hpp"
#include "common/py/nb.hpp"

namespace pellar::common::py {

// The LRU of Python keys and values that the bounded mapping classes build on: the code
// base's one LRU (common/lru_cache.hpp) over keys hashed once and compared with Python's
// ==, under a lock that gives up the interpreter lock while it waits (comparing keys may
// run Python code, and so let another thread in).

/// A Python object as the key of a native map. Its hash is taken when it is made, so a key
/// that cannot be hashed raises `TypeError` before any map is touched. Copies share one
/// reference to the object (the LRU keeps a key twice, in its order and in its index), so
/// that a garbage collector's visit sees every reference the cache holds.
class ObjectKey {
 public:
  explicit ObjectKey(nb::handle key);

  nb::handle object() const { return *key_; }
  Py_hash_t hash() const { return hash_; }
  /// Python's `==` (identity first); an error of the comparison is raised.
  bool operator==(const ObjectKey& other) const;

 private:
  std::shared_ptr<const nb::object> key_;
  Py_hash_t hash_;
};

struct ObjectKeyHash {
  std::size_t operator()(const ObjectKey& key) const noexcept { return static_cast<std::size_t>(key.hash()); }
};

using ObjectLru = common::LruCache<ObjectKey, nb::object, ObjectKeyHash, GilSafeRecursiveMutex>;

/// The capacity of an LRU for a bound that may be zero or negative: those hold no bound.
std::size_t lru_capacity(std::int64_t maxlen);

/// The keys, values and (key, value) tuples, least recently used first.
nb::list lru_keys(const ObjectLru& cache);
nb::list lru_values(const ObjectLru& cache);
nb::list lru_items(const ObjectLru& cache);
/// A new `collections.OrderedDict` of the entries, least recently used first.
nb::object lru_ordered_dict(const ObjectLru& cache);

/// An iterator over the keys, least recently used first, that raises `RuntimeError` at
/// its next step once the cache's order or keys changed, as a dictionary's iterator does.
/// It keeps `owner` (the Python object holding `cache`) alive.
nb::object lru_key_iterator(nb::handle owner, const ObjectLru& cache);

/// Raises `KeyError` carrying `key`.
[[noreturn]] void raise_key_error(nb::handle key);

/// The garbage collector's visit of every key and value.
int lru_traverse(const ObjectLru& cache, visitproc visit, void* arg);

}  // namespace pellar::common::py
