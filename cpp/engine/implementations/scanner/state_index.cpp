#include "engine/implementations/scanner/state_index.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace pellar::engine::implementations::scanner {
namespace {

std::size_t seed(std::uintptr_t object_id) { return std::hash<std::uintptr_t>{}(object_id) * 0x9E3779B97F4A7C15ULL; }

std::size_t step(std::size_t hash, std::string_view entry) {
  return (hash ^ std::hash<std::string_view>{}(entry)) * 1099511628211ULL + 0x632BE59BD9B4E019ULL;
}

/// Element k is the hash of (object id, first k entries).
std::vector<std::size_t> prefix_hashes(std::uintptr_t object_id, StackView stack) {
  std::vector<std::size_t> hashes(stack.size() + 1);
  hashes[0] = seed(object_id);
  for (std::size_t i = 0; i < stack.size(); ++i) hashes[i + 1] = step(hashes[i], stack[i]);
  return hashes;
}

std::size_t whole_hash(std::uintptr_t object_id, StackView stack) {
  std::size_t hash = seed(object_id);
  for (std::string_view entry : stack) hash = step(hash, entry);
  return hash;
}

}  // namespace

std::string_view function_name_of(std::string_view entry) {
  auto comma = entry.rfind(',');
  if (comma == std::string_view::npos || comma + 1 >= entry.size() || entry[comma + 1] == '#') return {};
  return entry.substr(0, comma);
}

std::size_t StateIndex::find_prefix(std::uintptr_t object_id, StackView stack, std::size_t depth,
                                    std::size_t hash) const {
  auto [begin, end] = by_hash_.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    const Entry& entry = entries_[it->second];
    if (entry.object_id != object_id || entry.stack.size() != depth) continue;
    if (std::equal(entry.stack.begin(), entry.stack.end(), stack.begin())) return it->second;
  }
  return npos;
}

std::size_t StateIndex::find(std::uintptr_t object_id, StackView stack) const {
  if (by_object_.count(object_id) == 0) return npos;
  return find_prefix(object_id, stack, stack.size(), whole_hash(object_id, stack));
}

std::size_t StateIndex::add(std::uintptr_t object_id, StackView stack, StateKind kind) {
  entries_.push_back(
      Entry{object_id, std::vector<std::string>(stack.begin(), stack.end()), whole_hash(object_id, stack), kind});
  index_entry(entries_.size() - 1);
  return entries_.size() - 1;
}

void StateIndex::index_entry(std::size_t position) {
  const Entry& entry = entries_[position];
  by_hash_.emplace(entry.hash, position);
  auto [it, created] = by_object_.try_emplace(entry.object_id);
  ObjectIndex& index = it->second;
  if (created) {
    index.first.fill(npos);
    index.shallowest.fill(npos);
  }
  index.positions.push_back(position);
  const std::size_t depth = entry.stack.size();
  const auto k = static_cast<std::size_t>(entry.kind);
  if (index.first[k] == npos) index.first[k] = position;
  if (index.shallowest[k] == npos || depth_at(index.shallowest[k]) > depth) index.shallowest[k] = position;
  if (index.shallowest_any == npos || depth_at(index.shallowest_any) > depth) index.shallowest_any = position;
  by_kind_[k].push_back(position);
  for (const std::string& item : entry.stack) {
    std::string_view name = function_name_of(item);
    if (name.empty()) continue;
    auto known = last_in_function_.find(name);
    if (known != last_in_function_.end()) {
      known->second = position;
    } else {
      last_in_function_.emplace(std::string(name), position);
    }
  }
}

void StateIndex::retain(const std::vector<std::size_t>& order) {
  std::vector<Entry> kept;
  kept.reserve(order.size());
  for (std::size_t position : order) kept.push_back(std::move(entries_[position]));
  clear();
  entries_ = std::move(kept);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

void StateIndex::clear() {
  entries_.clear();
  by_hash_.clear();
  by_object_.clear();
  for (auto& list : by_kind_) list.clear();
  last_in_function_.clear();
}

std::span<const std::size_t> StateIndex::positions_of(std::uintptr_t object_id) const {
  auto found = by_object_.find(object_id);
  if (found == by_object_.end()) return {};
  return found->second.positions;
}

std::size_t StateIndex::first_of_kind(std::uintptr_t object_id, StateKind kind) const {
  auto found = by_object_.find(object_id);
  return found == by_object_.end() ? npos : found->second.first[static_cast<std::size_t>(kind)];
}

std::size_t StateIndex::deepest_enclosing(std::uintptr_t object_id, StackView stack,
                                          std::optional<StateKind> kind) const {
  if (by_object_.count(object_id) == 0) return npos;
  auto hashes = prefix_hashes(object_id, stack);
  for (std::size_t depth = hashes.size(); depth-- > 0;) {
    std::size_t found = find_prefix(object_id, stack, depth, hashes[depth]);
    if (found != npos && (!kind || entries_[found].kind == *kind)) return found;
  }
  return npos;
}

std::size_t StateIndex::best(std::uintptr_t object_id, StackView stack, std::optional<StateKind> kind) const {
  std::size_t found = deepest_enclosing(object_id, stack, kind);
  if (found != npos) return found;
  auto object = by_object_.find(object_id);
  if (object == by_object_.end()) return npos;
  return kind ? object->second.shallowest[static_cast<std::size_t>(*kind)] : object->second.shallowest_any;
}

std::size_t StateIndex::last_in_function(const std::string& function) const {
  auto found = last_in_function_.find(function);
  return found == last_in_function_.end() ? npos : found->second;
}

}  // namespace pellar::engine::implementations::scanner
