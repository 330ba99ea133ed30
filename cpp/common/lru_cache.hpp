#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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
// `Mutex` is any lockable (the Python-facing caches use one that gives up the interpreter
// lock while it waits). Entries that leave the cache are handed back or dropped after the
// lock is gone, since dropping a value can run code that uses this cache again.
template <class K, class V, class Hash = std::hash<K>, class Mutex = std::mutex>
class LruCache {
 public:
  explicit LruCache(std::size_t maxlen = 32) : maxlen_(maxlen) {
    if (maxlen_ < 1) throw common::InvalidArgument("maxlen must be at least 1.");
  }

  /// Takes the entries of a cache that no other thread uses (the iterators of the index
  /// stay valid, since a list keeps its nodes when it moves). The mutex is not moved.
  LruCache(LruCache&& other) noexcept
      : maxlen_(other.maxlen_),
        order_(std::move(other.order_)),
        index_(std::move(other.index_)),
        version_(other.version_) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;
  LruCache& operator=(LruCache&&) = delete;

  std::size_t maxlen() const { return maxlen_; }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
  }

  /// A number that changes whenever the order or the set of keys changes (a refresh of the
  /// most recent key, or a new value for a key, changes neither), so that a walk over a
  /// snapshot of the keys can tell that the cache moved under it.
  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  /// The value under `key` (made the most recent), or nothing.
  std::optional<V> get(const K& key) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    refresh(found->second);
    return found->second->second;
  }

  /// Stores `value` under `key` (made the most recent). Answers the entry that made room
  /// for it, or the value it replaced, so that the caller drops it after the lock is gone.
  std::optional<std::pair<K, V>> put(K key, V value) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found != index_.end()) {
      std::optional<std::pair<K, V>> replaced(std::in_place, key, std::move(found->second->second));
      found->second->second = std::move(value);
      refresh(found->second);
      return replaced;
    }
    std::optional<std::pair<K, V>> evicted;
    if (order_.size() >= maxlen_) {
      evicted.emplace(std::move(order_.front()));
      index_.erase(evicted->first);
      order_.pop_front();
    }
    order_.emplace_back(key, std::move(value));
    try {
      index_.emplace(std::move(key), std::prev(order_.end()));
    } catch (...) {
      order_.pop_back();
      throw;
    }
    ++version_;
    return evicted;
  }

  /// The value under `key` without refreshing it, or nothing.
  std::optional<V> peek(const K& key) const {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second->second;
  }

  /// The least recently used key, or nothing when the cache is empty.
  std::optional<K> oldest() const {
    std::lock_guard lock(mutex_);
    if (order_.empty()) return std::nullopt;
    return order_.front().first;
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

  /// `for_each` without taking the mutex, for a garbage collector's traversal, which must
  /// not wait: the caller knows that no change runs at the same time (the interpreter
  /// lock, held by every change of a cache of Python objects, tells it).
  template <class Visit>
  int for_each_unlocked(Visit visit) const {
    for (const auto& [key, value] : order_) {
      if (int result = visit(key, value); result != 0) return result;
    }
    return 0;
  }

  /// Removes the entry of `key` and hands it back, or nothing when there is none.
  std::optional<std::pair<K, V>> take(const K& key) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    std::optional<std::pair<K, V>> taken(std::in_place, std::move(*found->second));
    order_.erase(found->second);
    index_.erase(found);
    ++version_;
    return taken;
  }

  bool erase(const K& key) { return take(key).has_value(); }

  void clear() {
    Order dropped;
    {
      std::lock_guard lock(mutex_);
      if (order_.empty()) return;
      index_.clear();
      dropped.swap(order_);
      ++version_;
    }
  }

 private:
  using Order = std::list<std::pair<K, V>>;

  void refresh(typename Order::iterator entry) {
    if (std::next(entry) == order_.end()) return;
    order_.splice(order_.end(), order_, entry);
    ++version_;
  }

  std::size_t maxlen_;
  mutable Mutex mutex_;
  Order order_;
  std::unordered_map<K, typename Order::iterator, Hash> index_;
  std::uint64_t version_ = 0;
};

}  // namespace pellar::common
