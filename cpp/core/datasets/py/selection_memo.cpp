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
  auto found = index_.find(Key{token, generation, condition});
  if (found == index_.end()) return nb::none();
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->selection;
}

void SelectionMemo::put(std::uint64_t token, std::uint64_t generation, const std::string& condition,
                        nb::object selection) {
  Key key{token, generation, condition};
  if (auto found = index_.find(key); found != index_.end()) {
    found->second->selection = std::move(selection);
    entries_.splice(entries_.begin(), entries_, found->second);
    return;
  }
  if (capacity_ == 0) return;
  entries_.push_front(Entry{key, std::move(selection)});
  index_.emplace(std::move(key), entries_.begin());
  while (entries_.size() > capacity_) {
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
}

int SelectionMemo::traverse(visitproc visit, void* arg) const {
  for (const Entry& entry : entries_) {
    if (int result = common::py::visit_all(visit, arg, entry.selection)) return result;
  }
  return 0;
}

void SelectionMemo::clear() {
  index_.clear();
  // Dropping the selections may run Python code; detach them first.
  std::list<Entry> dropped;
  dropped.swap(entries_);
}

}  // namespace pellar::core::datasets::py
