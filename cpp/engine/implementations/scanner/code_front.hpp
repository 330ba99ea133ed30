#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pellar::engine::implementations::scanner {

// The hooks' table of the code objects a scan has met, by address: each code's record and
// whether its events are settled in the hook. The hooks read it on nearly every event, so a
// look-up is one multiply and, mostly, one compare; it is open-addressed with linear probing
// and kept at most half full, so no two codes take each other's place (a code added answers
// from here until the table is emptied, however many codes share its first slot). The
// addresses' low bits are alike (allocations are aligned), so the slot is taken from the top
// bits of a Fibonacci multiply, which every bit of the address moves.
template <class Record>
class CodeFront {
  static_assert(alignof(Record) >= 2, "the settled flag is kept in the record pointer's low bit");
  static_assert(sizeof(std::uintptr_t) == 8, "the slot is taken from a 64-bit multiply");

 public:
  CodeFront() { reset(kFirstSlots); }

  /// The record added for `key`, or null.
  Record* record(const void* key) const { return reinterpret_cast<Record*>(entry(key).tagged & ~std::uintptr_t{1}); }
  /// Whether `key` was added as settled (a key not added is not). A key found past its
  /// first slot changes places with the entry there (which stays on its own walk, the slots
  /// between being filled), so the codes met most answer from their first slot.
  bool settled(const void* key) {
    if (key == nullptr) return false;  // an empty slot's key: nothing to find or to move
    const std::size_t home = first_slot(key);
    std::size_t at = home;
    while (entries_[at].key != key) {
      if (entries_[at].key == nullptr) return false;
      at = (at + 1) & mask_;
    }
    if (at != home) std::swap(entries_[at], entries_[home]);
    return (entries_[home].tagged & 1) != 0;
  }
  /// `settled` as far as the key's first slot tells: the hooks read that slot inline and
  /// take the walk on in a function of their own.
  enum class Answer : std::uint8_t { kNo, kYes, kFurther };
  Answer settled_at_first(const void* key) const {
    const Entry& slot = entries_[first_slot(key)];
    if (slot.key == key) return (slot.tagged & 1) != 0 ? Answer::kYes : Answer::kNo;
    return slot.key == nullptr ? Answer::kNo : Answer::kFurther;
  }

  /// Adds `key`, or replaces what it was added with.
  void put(const void* key, Record* record, bool settled) {
    if (2 * (count_ + 1) > entries_.size() && entry(key).key != key) grow();
    Entry& slot = slot_of(key);
    if (slot.key == nullptr) ++count_;
    slot.key = key;
    slot.tagged = reinterpret_cast<std::uintptr_t>(record) | (settled ? 1 : 0);
  }
  /// Empties the table; its room stays.
  void clear() {
    std::fill(entries_.begin(), entries_.end(), Entry{});
    count_ = 0;
  }
  std::size_t size() const { return count_; }
  std::size_t slots() const { return entries_.size(); }

 private:
  struct Entry {
    const void* key = nullptr;
    std::uintptr_t tagged = 0;
  };
  static constexpr std::size_t kFirstSlots = 1024;

  std::size_t first_slot(const void* key) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  // The key's entry, or the empty one where it would go.
  const Entry& entry(const void* key) const {
    for (std::size_t at = first_slot(key);; at = (at + 1) & mask_) {
      const Entry& slot = entries_[at];
      if (slot.key == key || slot.key == nullptr) return slot;
    }
  }
  Entry& slot_of(const void* key) { return const_cast<Entry&>(entry(key)); }
  void reset(std::size_t slots) {
    entries_.assign(slots, Entry{});
    mask_ = slots - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
    count_ = 0;
  }
  void grow() {
    std::vector<Entry> old = std::move(entries_);
    reset(old.size() * 2);
    for (const Entry& kept : old) {
      if (kept.key == nullptr) continue;
      slot_of(kept.key) = kept;
      ++count_;
    }
  }

  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t count_ = 0;
};

}  // namespace pellar::engine::implementations::scanner
