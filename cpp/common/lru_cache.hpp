#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/errors.hpp"

namespace pellar::common {

// The one bounded map of the code base: it forgets the least recently used entry when a new
// key is stored into a full cache; every operation is one step under the cache's own
// mutex, so threads may share an instance. Reads refresh the key, `peek` does not.
template <class K, class V, class Hash = std::hash<K>>
class LruCache {
 public:
  explicit LruCache(std::size_t maxlen = 32) : maxlen_(maxlen) {
    if (maxlen_ < 1) throw common::InvalidArgument("maxlen must be at least 1.");
  }

  std::size_t maxlen() const { return maxlen_; }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
  }

  /// The value under `key` (made the most recent), or nothing.
  std::optional<V> get(const K& key) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    order_.splice(order_.end(), order_, found->second);
    return found->second->second;
  }

  /// Stores `value` under `key` (made the most recent). Answers the entry that made room
  /// for it, or the value it replaced, so that the caller drops it after the lock is gone
  /// (dropping a value can run code that uses this cache again).
  std::optional<std::pair<K, V>> put(K key, V value) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found != index_.end()) {
      std::optional<std::pair<K, V>> replaced(std::in_place, key, std::move(found->second->second));
      found->second->second = std::move(value);
      order_.splice(order_.end(), order_, found->second);
      return replaced;
    }
    std::optional<std::pair<K, V>> evicted;
    if (order_.size() >= maxlen_) {
      evicted.emplace(std::move(order_.front()));
      index_.erase(evicted->first);
      order_.pop_front();
    }
    order_.emplace_back(key, std::move(value));
    index_.emplace(std::move(key), std::prev(order_.end()));
    return evicted;
  }

  /// The value under `key` without refreshing it, or nothing.
  std::optional<V> peek(const K& key) const {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second->second;
  }

  /// Calls `visit(key, value)` for each entry, least recent first (a garbage collector's
  /// traversal of values that hold Python objects, for one); stops at the first non-zero
  /// answer and returns it.
  template <class Visit>
  int for_each(Visit visit) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : order_) {
      if (int result = visit(key, value); result != 0) return result;
    }
    return 0;
  }

  bool erase(const K& key) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    order_.erase(found->second);
    index_.erase(found);
    return true;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
  }

 private:
  using Order = std::list<std::pair<K, V>>;
  std::size_t maxlen_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<K, typename Order::iterator, Hash> index_;
};

}  // namespace pellar::common
