#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/errors.hpp"

namespace pellar::engine::utils {

// A bounded map that forgets the least recently used entry when a new key is stored into
// a full cache; every operation is one step under the cache's own mutex, so threads may
// share an instance (the tracer's file-name cache is one). Reads refresh the key.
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

  void put(K key, V value) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found != index_.end()) {
      found->second->second = std::move(value);
      order_.splice(order_.end(), order_, found->second);
      return;
    }
    if (order_.size() >= maxlen_) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
    order_.emplace_back(key, std::move(value));
    index_.emplace(std::move(key), std::prev(order_.end()));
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

}  // namespace pellar::engine::utils
