#include "engine/implementations/scanner/state_index.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <initializer_list>
#include <utility>

namespace pellar::engine::implementations::scanner {
namespace {

std::size_t seed(std::uintptr_t object_id) { return std::hash<std::uintptr_t>{}(object_id) * 0x9E3779B97F4A7C15ULL; }

std::size_t step(std::size_t hash, std::string_view entry) {
  return (hash ^ std::hash<std::string_view>{}(entry)) * 1099511628211ULL + 0x632BE59BD9B4E019ULL;
}

std::size_t whole_hash(std::uintptr_t object_id, StackView stack) {
  std::size_t hash = seed(object_id);
  for (std::string_view entry : stack) hash = step(hash, entry);
  return hash;
}

// A slot's home: the top bits of a Fibonacci multiply, so that ids and hashes whose low bits
// agree (aligned addresses) still spread.
std::size_t home(std::size_t key, int shift) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> shift);
}

std::size_t object_key(std::uintptr_t object_id) { return static_cast<std::size_t>(object_id); }

}  // namespace

std::string_view function_name_of(std::string_view entry) {
  auto comma = entry.rfind(',');
  if (comma == std::string_view::npos || comma + 1 >= entry.size() || entry[comma + 1] == '#') return {};
  return entry.substr(0, comma);
}

namespace {

// Puts `value` (an index) into `slots` at the first free slot of `key`'s probe, doubling the
// table first when it would be more than half full; `key_of` gives the key of a stored index.
template <typename KeyOf>
void insert_slot(auto& slots, std::size_t key, std::size_t value, const KeyOf& key_of) {
  if ((slots.used + 1) * 2 > slots.cells.size()) {
    const std::size_t size = std::max<std::size_t>(16, slots.cells.size() * 2);
    std::vector<std::uint32_t> old = std::exchange(slots.cells, std::vector<std::uint32_t>(size, 0));
    slots.shift = 64 - std::countr_zero(size);
    const std::size_t mask = size - 1;
    for (std::uint32_t cell : old) {
      if (cell == 0) continue;
      std::size_t at = home(key_of(cell - 1), slots.shift);
      while (slots.cells[at] != 0) at = (at + 1) & mask;
      slots.cells[at] = cell;
    }
  }
  const std::size_t mask = slots.cells.size() - 1;
  std::size_t at = home(key, slots.shift);
  while (slots.cells[at] != 0) at = (at + 1) & mask;
  slots.cells[at] = static_cast<std::uint32_t>(value + 1);
  ++slots.used;
}

}  // namespace

bool StateIndex::same_stack(const Entry& entry, StackView stack) const {
  for (std::size_t i = 0; i < entry.depth; ++i) {
    if (text(entry.first_text + i) != stack[i]) return false;
  }
  return true;
}

std::size_t StateIndex::find_prefix(std::uintptr_t object_id, StackView stack, std::size_t depth,
                                    std::size_t hash) const {
  const auto& cells = by_hash_.cells;
  if (cells.empty()) return npos;
  const std::size_t mask = cells.size() - 1;
  for (std::size_t at = home(hash, by_hash_.shift); cells[at] != 0; at = (at + 1) & mask) {
    const std::size_t position = cells[at] - 1;
    const Entry& entry = entries_[position];
    if (entry.hash != hash || entry.object_id != object_id || entry.depth != depth) continue;
    if (same_stack(entry, stack)) return position;
  }
  return npos;
}

std::size_t StateIndex::object_position(std::uintptr_t object_id) const {
  const auto& cells = by_object_.cells;
  if (cells.empty()) return npos;
  const std::size_t mask = cells.size() - 1;
  for (std::size_t at = home(object_key(object_id), by_object_.shift); cells[at] != 0; at = (at + 1) & mask) {
    if (objects_[cells[at] - 1].object_id == object_id) return cells[at] - 1;
  }
  return npos;
}

const StateIndex::ObjectIndex* StateIndex::object_index(std::uintptr_t object_id) const {
  const std::size_t at = object_position(object_id);
  return at == npos ? nullptr : &objects_[at];
}

StateIndex::ObjectIndex& StateIndex::object_index_for(std::uintptr_t object_id) {
  const std::size_t at = object_position(object_id);
  if (at != npos) return objects_[at];
  // Most objects hold one or two states: room for a scan's first objects at once spares
  // moving the early ones at every doubling.
  if (objects_.capacity() == 0) objects_.reserve(64);
  ObjectIndex& index = objects_.emplace_back();
  index.object_id = object_id;
  index.first.fill(npos);
  index.shallowest.fill(npos);
  insert_slot(by_object_, object_key(object_id), objects_.size() - 1,
              [this](std::size_t i) { return object_key(objects_[i].object_id); });
  return index;
}

std::size_t StateIndex::find(std::uintptr_t object_id, StackView stack) const {
  if (object_index(object_id) == nullptr) return npos;
  return find_prefix(object_id, stack, stack.size(), whole_hash(object_id, stack));
}

std::size_t StateIndex::add(std::uintptr_t object_id, StackView stack, StateKind kind) {
  return push(object_id, stack, whole_hash(object_id, stack), kind);
}

std::size_t StateIndex::push(std::uintptr_t object_id, StackView stack, std::size_t hash, StateKind kind) {
  const std::size_t first_text = texts_.size();
  for (std::string_view item : stack) {
    texts_.push_back(Text{chars_.size(), item.size()});
    chars_.append(item);
  }
  entries_.push_back(Entry{object_id, hash, first_text, stack.size(), kind});
  index_entry(entries_.size() - 1);
  return entries_.size() - 1;
}

void StateIndex::index_entry(std::size_t position) {
  const Entry entry = entries_[position];
  insert_slot(by_hash_, entry.hash, position, [this](std::size_t i) { return entries_[i].hash; });
  ObjectIndex& index = object_index_for(entry.object_id);
  if (index.count == 1) {
    index.positions.reserve(4);
    index.positions.push_back(index.only);
  }
  if (index.count == 0) {
    index.only = position;
  } else {
    index.positions.push_back(position);
  }
  ++index.count;
  const std::size_t depth = entry.depth;
  const auto k = static_cast<std::size_t>(entry.kind);
  if (index.first[k] == npos) index.first[k] = position;
  if (index.shallowest[k] == npos || depth_at(index.shallowest[k]) > depth) index.shallowest[k] = position;
  if (index.shallowest_any == npos || depth_at(index.shallowest_any) > depth) index.shallowest_any = position;
  by_kind_[k].push_back(position);
  for (std::size_t i = 0; i < entry.depth; ++i) {
    std::string_view name = function_name_of(text(entry.first_text + i));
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
  std::vector<Entry> entries = std::move(entries_);
  std::string chars = std::move(chars_);
  std::vector<Text> texts = std::move(texts_);
  clear();
  std::vector<std::string_view> stack;
  for (std::size_t position : order) {
    const Entry& entry = entries[position];
    stack.clear();
    for (std::size_t i = 0; i < entry.depth; ++i) {
      const Text& item = texts[entry.first_text + i];
      stack.emplace_back(chars.data() + item.offset, item.length);
    }
    push(entry.object_id, stack, entry.hash, entry.kind);
  }
}

void StateIndex::clear() {
  entries_.clear();
  chars_.clear();
  texts_.clear();
  // The tables keep their size: a store emptied is mostly filled again (the clean-ups keep
  // most of the entries they re-index).
  for (Slots* slots : {&by_hash_, &by_object_}) {
    std::fill(slots->cells.begin(), slots->cells.end(), 0);
    slots->used = 0;
  }
  objects_.clear();
  for (auto& list : by_kind_) list.clear();
  last_in_function_.clear();
}

std::span<const std::size_t> StateIndex::positions_of(std::uintptr_t object_id) const {
  const ObjectIndex* index = object_index(object_id);
  if (index == nullptr) return {};
  if (index->count == 1) return {&index->only, 1};
  return index->positions;
}

std::size_t StateIndex::first_of_kind(std::uintptr_t object_id, StateKind kind) const {
  const ObjectIndex* index = object_index(object_id);
  return index == nullptr ? npos : index->first[static_cast<std::size_t>(kind)];
}

std::size_t StateIndex::deepest_enclosing(std::uintptr_t object_id, StackView stack,
                                          std::optional<StateKind> kind) const {
  if (object_index(object_id) == nullptr) return npos;
  // Element k is the hash of (object id, first k entries); short stacks need no allocation.
  constexpr std::size_t kInline = 16;
  std::array<std::size_t, kInline + 1> inline_hashes;
  std::vector<std::size_t> spilled;
  std::size_t* hashes = inline_hashes.data();
  if (stack.size() > kInline) {
    spilled.resize(stack.size() + 1);
    hashes = spilled.data();
  }
  hashes[0] = seed(object_id);
  for (std::size_t i = 0; i < stack.size(); ++i) hashes[i + 1] = step(hashes[i], stack[i]);
  for (std::size_t depth = stack.size() + 1; depth-- > 0;) {
    std::size_t found = find_prefix(object_id, stack, depth, hashes[depth]);
    if (found != npos && (!kind || entries_[found].kind == *kind)) return found;
  }
  return npos;
}

std::size_t StateIndex::best(std::uintptr_t object_id, StackView stack, std::optional<StateKind> kind) const {
  std::size_t found = deepest_enclosing(object_id, stack, kind);
  if (found != npos) return found;
  const ObjectIndex* index = object_index(object_id);
  if (index == nullptr) return npos;
  return kind ? index->shallowest[static_cast<std::size_t>(*kind)] : index->shallowest_any;
}

std::size_t StateIndex::last_in_function(const std::string& function) const {
  auto found = last_in_function_.find(function);
  return found == last_in_function_.end() ? npos : found->second;
}

}  // namespace pellar::engine::implementations::scanner
