#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pellar::engine::implementations::scanner {

// A set of object addresses that may answer "maybe" for an address never added, never "no"
// for one that was: one bit per address hash. Adding and clearing happen under the store's
// lock; the test reads without it, so the scanner's hooks settle the frames whose locals hold
// nothing recorded (nearly all of them) without waiting for that lock.
class ObjectFilter {
 public:
  void add(std::uintptr_t object_id) {
    const std::size_t bit = bit_of(object_id);
    words_[bit / 64].fetch_or(std::uint64_t{1} << (bit % 64), std::memory_order_release);
  }
  bool may_hold(std::uintptr_t object_id) const {
    const std::size_t bit = bit_of(object_id);
    return (words_[bit / 64].load(std::memory_order_acquire) >> (bit % 64) & 1u) != 0;
  }
  void clear() {
    for (auto& word : words_) word.store(0, std::memory_order_release);
  }

 private:
  static constexpr std::size_t kBits = 4096;
  static std::size_t bit_of(std::uintptr_t object_id) {
    // Objects are 16-byte aligned: the low bits say nothing; a multiplicative hash spreads the rest.
    const std::uint64_t mixed = static_cast<std::uint64_t>(object_id >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 52);  // the top 12 bits: 0 .. kBits - 1
  }
  std::array<std::atomic<std::uint64_t>, kBits / 64> words_{};
};

}  // namespace pellar::engine::implementations::scanner
