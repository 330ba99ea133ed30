#include "core/datasets/py/selection_memo.hpp"

#include <functional>

#include "common/py/gc_slots.hpp"

namespace pellar::core::datasets::py {

std::size_t SelectionMemo::KeyHash::operator()(const Key& key) const noexcept {
  std::size_t hash = std::hash<std::string>()(std::get<2>(key));
  hash ^= std::hash<std::uint64_t>()(std::get<0>(key)) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  hash ^= std::hash<std::uint64_t>()(std::get<1>(key)) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  return hash;
}

nb::object SelectionMemo::get(std::uint64_t token, std::uint64_t generation, const std::string& condition) {
  if (!entries_) return nb::none();
  std::optional<nb::object> found = entries_->get(Key{token, generation, condition});
  return found ? std::move(*found) : nb::none();
}

void SelectionMemo::put(std::uint64_t token, std::uint64_t generation, const std::string& condition,
                        nb::object selection) {
  // What the new selection replaces or pushes out is dropped here, after the cache's lock.
  if (entries_) entries_->put(Key{token, generation, condition}, std::move(selection));
}

int SelectionMemo::traverse(visitproc visit, void* arg) const {
  if (!entries_) return 0;
  return entries_->for_each_unlocked(
      [&](const Key&, const nb::object& selection) { return common::py::visit_all(visit, arg, selection); });
}

void SelectionMemo::clear() {
  // The cache drops the selections (which may run Python code) after its lock is gone.
  if (entries_) entries_->clear();
}

}  // namespace pellar::core::datasets::py
