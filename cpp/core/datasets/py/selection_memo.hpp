#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/lru_cache.hpp"
#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// The remembered row selections of prediction caches: the most recent selections of all
// caches of one kind, each keyed by the cache's token (a number never reused, unlike an
// address), the cache's refill generation and the condition text. A refill moves the cache
// to a new generation, so no selection outlives the rows it was made from.

class SelectionMemo {
 public:
  explicit SelectionMemo(std::size_t capacity = 128) : capacity_(capacity) {
    if (capacity_ > 0) entries_.emplace(capacity_);
  }

  /// A token for a new cache.
  std::uint64_t new_token() { return ++last_token_; }

  /// The remembered selection, or None; a hit becomes the most recent entry.
  nb::object get(std::uint64_t token, std::uint64_t generation, const std::string& condition);

  /// Remembers a selection, forgetting the least recently used one beyond the capacity.
  void put(std::uint64_t token, std::uint64_t generation, const std::string& condition, nb::object selection);

  std::size_t size() const { return entries_ ? entries_->size() : 0; }
  std::size_t capacity() const { return capacity_; }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::string>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  std::size_t capacity_;
  std::uint64_t last_token_ = 0;
  // None when the capacity is 0: such a memo remembers nothing.
  std::optional<common::LruCache<Key, nb::object, KeyHash>> entries_;
};

}  // namespace pellar::core::datasets::py
