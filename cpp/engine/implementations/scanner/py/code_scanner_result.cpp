#include "engine/implementations/scanner/py/code_scanner_result.hpp"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <utility>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/implementations/scanner/py/code_scanner_result_internal.hpp"

// The store and its indexes, and the look-ups by object, stack, name and kind; the
// clean-up passes are in code_scanner_result_cleanup.cpp and the lineage queries in
// code_scanner_result_graph.cpp.
namespace pellar::engine::implementations::scanner::py {

using namespace result_internal;

bool CodeScannerResult::KeyEqual::operator()(const KeyView& a, const KeyView& b) const {
  if (a.object_id != b.object_id || a.size != b.size) return false;
  for (std::size_t i = 0; i < a.size; ++i) {
    if (a.items[i] == b.items[i]) continue;
    int same = PyObject_RichCompareBool(a.items[i], b.items[i], Py_EQ);
    if (same != 1) {
      if (same < 0) PyErr_Clear();
      return false;
    }
  }
  return true;
}

// ----- the store -----------------------------------------------------------------------

nb::object CodeScannerResult::scan_errors() const { return scan_errors_; }
void CodeScannerResult::set_scan_errors(nb::object value) { scan_errors_ = std::move(value); }

nb::list CodeScannerResult::values() const {
  Guard guard(mutex_);
  nb::list out;
  for (const Entry& entry : entries_) out.append(entry.object);
  return out;
}

std::size_t CodeScannerResult::size() const {
  Guard guard(mutex_);
  return entries_.size();
}

std::size_t CodeScannerResult::find_key(std::uintptr_t object_id, PyObject* const* items, std::size_t size,
                                        std::size_t hash) const {
  auto found = by_key_.find(KeyView{object_id, items, size, hash});
  return found == by_key_.end() ? kNone : found->second;
}

std::size_t CodeScannerResult::find_stored(const State& state) const {
  nb::tuple stack = as_stack(state.func_stack());
  auto hashes = prefix_hashes(state.object_id(), stack);
  return find_key(state.object_id(), items_of(stack), hashes.size() - 1, hashes.back());
}

void CodeScannerResult::index_entry(std::size_t position) {
  const Entry& entry = entries_[position];
  by_key_.emplace(KeyView{entry.object_id, items_of(entry.stack), entry.depth, entry.hash}, position);
  auto [it, created] = by_object_.try_emplace(entry.object_id);
  ObjectIndex& index = it->second;
  if (created) {
    index.first.fill(kNone);
    index.shallowest.fill(kNone);
  }
  index.positions.push_back(position);
  std::size_t k = index_of(entry.kind);
  if (index.first[k] == kNone) index.first[k] = position;
  if (index.shallowest[k] == kNone || entries_[index.shallowest[k]].depth > entry.depth) index.shallowest[k] = position;
  if (index.shallowest_any == kNone || entries_[index.shallowest_any].depth > entry.depth)
    index.shallowest_any = position;
  by_kind_[k].push_back(position);
  for (std::size_t i = 0; i < entry.depth; ++i) {
    std::string name = function_name_of(items_of(entry.stack)[i]);
    if (!name.empty()) last_in_function_[name] = position;
  }
}

void CodeScannerResult::rebuild(std::vector<Entry> entries, std::vector<Entry>& doomed) {
  doomed.swap(entries_);
  entries_ = std::move(entries);
  by_key_.clear();
  by_object_.clear();
  for (auto& list : by_kind_) list.clear();
  last_in_function_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

void CodeScannerResult::add_result(nb::handle object) {
  State& state = state_of(object);
  nb::tuple stack = as_stack(state.func_stack());
  std::uintptr_t object_id = state.object_id();
  auto hashes = prefix_hashes(object_id, stack);
  std::size_t depth = hashes.size() - 1;
  Guard guard(mutex_);
  std::size_t found = find_key(object_id, items_of(stack), depth, hashes.back());
  if (found != kNone) {
    State* stored = entries_[found].state;
    if (stored == &state || empty(state.names)) return;
    nb::object& names = stored->names_set();
    for (const nb::object& name : members(state.names)) {
      if (PySet_Check(names.ptr())) {
        add(names, name);
      } else {
        names.attr("add")(name);
      }
    }
    return;
  }
  entries_.push_back(Entry{nb::borrow(object), &state, object_id, stack, depth, hashes.back(), kind_of(&state)});
  index_entry(entries_.size() - 1);
}

void CodeScannerResult::clear_states() {
  std::vector<Entry> doomed;  // released after the lock: dropping states may run any code
  Guard guard(mutex_);
  rebuild({}, doomed);
}

// ----- lookups by object id ---------------------------------------------------------------

nb::object CodeScannerResult::get_state_by_object_id(nb::handle object_id) const {
  std::uintptr_t id = 0;
  if (!object_id_of(object_id, id)) return nb::none();
  Guard guard(mutex_);
  auto found = by_object_.find(id);
  return found == by_object_.end() ? nb::none() : entries_[found->second.positions.front()].object;
}

nb::object CodeScannerResult::get_state_by_id_and_func_stack(nb::handle object_id, nb::handle func_stack) const {
  std::uintptr_t id = 0;
  if (!object_id_of(object_id, id)) return nb::none();
  return state_at(id, func_stack);
}

nb::object CodeScannerResult::state_at(std::uintptr_t object_id, nb::handle func_stack) const {
  nb::tuple stack = as_stack(func_stack);
  auto hashes = prefix_hashes(object_id, stack);
  Guard guard(mutex_);
  std::size_t found = find_key(object_id, items_of(stack), hashes.size() - 1, hashes.back());
  return found == kNone ? nb::none() : entries_[found].object;
}

std::vector<nb::object> CodeScannerResult::states_at(std::uintptr_t object_id) const {
  std::vector<nb::object> out;
  Guard guard(mutex_);
  auto found = by_object_.find(object_id);
  if (found == by_object_.end()) return out;
  out.reserve(found->second.positions.size());
  for (std::size_t position : found->second.positions) out.push_back(entries_[position].object);
  return out;
}

nb::list CodeScannerResult::get_states_by_object_id(nb::handle object_id) const {
  nb::list out;
  std::uintptr_t id = 0;
  if (!object_id_of(object_id, id)) return out;
  Guard guard(mutex_);
  auto found = by_object_.find(id);
  if (found == by_object_.end()) return out;
  for (std::size_t position : found->second.positions) out.append(entries_[position].object);
  return out;
}

nb::object CodeScannerResult::first_of_kind_by_object_id(nb::handle object_id, StateKind kind) const {
  std::uintptr_t id = 0;
  if (!object_id_of(object_id, id)) return nb::none();
  Guard guard(mutex_);
  auto found = by_object_.find(id);
  if (found == by_object_.end()) return nb::none();
  std::size_t position = found->second.first[index_of(kind)];
  return position == kNone ? nb::none() : entries_[position].object;
}

// ----- matching by call-context stack -----------------------------------------------------

std::size_t CodeScannerResult::deepest_enclosing(std::uintptr_t object_id, nb::handle stack,
                                                 const StateKind* kind) const {
  if (by_object_.find(object_id) == by_object_.end()) return kNone;
  auto hashes = prefix_hashes(object_id, stack);
  for (std::size_t depth = hashes.size(); depth-- > 0;) {
    std::size_t found = find_key(object_id, items_of(stack), depth, hashes[depth]);
    if (found != kNone && (kind == nullptr || entries_[found].kind == *kind)) return found;
  }
  return kNone;
}

nb::object CodeScannerResult::get_best_state(nb::handle object_id, nb::handle func_stack, const StateKind* kind) const {
  std::uintptr_t id = 0;
  if (!object_id_of(object_id, id)) return nb::none();
  return best_state(id, func_stack, kind);
}

nb::object CodeScannerResult::best_state(std::uintptr_t id, nb::handle func_stack, const StateKind* kind) const {
  nb::tuple stack = as_stack(func_stack);
  Guard guard(mutex_);
  std::size_t found = deepest_enclosing(id, stack, kind);
  if (found != kNone) return entries_[found].object;
  auto object = by_object_.find(id);
  if (object == by_object_.end()) return nb::none();
  std::size_t shallowest = kind == nullptr ? object->second.shallowest_any : object->second.shallowest[index_of(*kind)];
  return shallowest == kNone ? nb::none() : entries_[shallowest].object;
}

nb::object CodeScannerResult::enclosing_state(std::uintptr_t id, nb::handle func_stack, const StateKind* kind) const {
  nb::tuple stack = as_stack(func_stack);
  Guard guard(mutex_);
  std::size_t found = deepest_enclosing(id, stack, kind);
  return found == kNone ? nb::none() : entries_[found].object;
}

nb::object CodeScannerResult::get_parent_or_existing_state(nb::handle value, nb::handle func_stack) const {
  auto id = reinterpret_cast<std::uintptr_t>(value.ptr());
  nb::tuple stack = as_stack(func_stack);
  Guard guard(mutex_);
  std::size_t found = deepest_enclosing(id, stack, nullptr);
  return found == kNone ? nb::none() : entries_[found].object;
}

nb::object CodeScannerResult::get_last_state_from_func_name(nb::handle func_name) const {
  if (!PyUnicode_Check(func_name.ptr())) return nb::none();
  std::string name = common::py::utf8_of(func_name);
  Guard guard(mutex_);
  auto found = last_in_function_.find(name);
  return found == last_in_function_.end() ? nb::none() : entries_[found->second].object;
}

// ----- by name, line and kind -------------------------------------------------------------

nb::object CodeScannerResult::get_state_by_name(StateKind kind, nb::handle name, nb::handle line_number) const {
  bool with_line = !line_number.is_none() && common::py::truth(line_number);
  Guard guard(mutex_);
  const auto& positions = by_kind_[index_of(kind)];
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const Entry& entry = entries_[positions[i]];
    if (!contains(entry.state->names, name)) continue;
    if (with_line && !(entry.state->line_no.is_valid() && equal(entry.state->line_no, line_number))) continue;
    return entry.object;
  }
  return nb::none();
}

nb::list CodeScannerResult::list_names(StateKind kind) const {
  nb::list out;
  nb::set seen = nb::steal<nb::set>(PySet_New(nullptr));
  Guard guard(mutex_);
  const auto& positions = by_kind_[index_of(kind)];
  for (std::size_t i = 0; i < positions.size(); ++i) {
    for (const nb::object& name : members(entries_[positions[i]].state->names)) {
      // Agent names are listed once per state that bears them.
      if (kind != StateKind::kAgent && contains(seen, name)) continue;
      add(seen, name);
      out.append(name);
    }
  }
  return out;
}

bool CodeScannerResult::has_name(StateKind kind, nb::handle name) const {
  Guard guard(mutex_);
  for (std::size_t position : by_kind_[index_of(kind)]) {
    if (contains(entries_[position].state->names, name)) return true;
  }
  return false;
}

bool CodeScannerResult::has_object(std::uintptr_t object_id) const {
  Guard guard(mutex_);
  return by_object_.find(object_id) != by_object_.end();
}

std::size_t CodeScannerResult::count_of(StateKind kind) const {
  Guard guard(mutex_);
  return by_kind_[index_of(kind)].size();
}

nb::list CodeScannerResult::states_of(StateKind kind) const {
  nb::list out;
  Guard guard(mutex_);
  for (std::size_t position : by_kind_[index_of(kind)]) out.append(entries_[position].object);
  return out;
}
// ----- garbage collection -----------------------------------------------------------------

int CodeScannerResult::traverse(visitproc visit, void* arg) const {
  if (int result = AbstractCodeScannerResult::traverse(visit, arg); result != 0) return result;
  for (const Entry& entry : entries_) {
    if (int result = common::py::visit_all(visit, arg, entry.object, entry.stack); result != 0) return result;
  }
  return common::py::visit_all(visit, arg, scan_errors_);
}

void CodeScannerResult::clear() {
  AbstractCodeScannerResult::clear();
  std::vector<Entry> doomed;
  doomed.swap(entries_);
  by_key_.clear();
  by_object_.clear();
  for (auto& list : by_kind_) list.clear();
  last_in_function_.clear();
  scan_errors_ = nb::none();
}

}  // namespace pellar::engine::implementations::scanner::py
