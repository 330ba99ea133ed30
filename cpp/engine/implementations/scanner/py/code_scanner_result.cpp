/*
 * Stores the states of a scan in `entries_` and answers look-ups through `index_`, which returns
 * positions in that vector, so the two must change together. A new state is stored under its
 * object id and call stack, and a second one with the same pair only adds its names to the first.
 * Most look-ups turn their Python arguments into plain values, take `mutex_` and then ask the
 * index. `stored_objects_` and `stored_kinds_` are read without the lock to answer "not here"
 * quickly, while a possible hit is confirmed in the index under it.
 */
#include "engine/implementations/scanner/py/code_scanner_result.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/object_lru.hpp"
#include "engine/implementations/scanner/py/code_scanner_result_internal.hpp"

// The store and its indexes, and the look-ups by object, stack, name and kind; the
// clean-up passes are in code_scanner_result_cleanup.cpp and the lineage queries in
// code_scanner_result_graph.cpp.
namespace pellar::engine::implementations::scanner::py {

using namespace result_internal;

// ----- the store -----------------------------------------------------------------------

nb::object CodeScannerResult::scan_errors() const { return scan_errors_; }
void CodeScannerResult::set_scan_errors(nb::object value) { scan_errors_ = std::move(value); }
nb::object CodeScannerResult::script_traceback() const { return script_traceback_; }
void CodeScannerResult::set_script_traceback(nb::object value) { script_traceback_ = std::move(value); }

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

// Takes no lock itself. The position it returns, or `kNone`, holds only until the entries are next
// rebuilt or cleared.
std::size_t CodeScannerResult::find_stored(const State& state) const {
  StackTexts stack(state.func_stack());
  return index_.find(state.object_id(), stack.view());
}

// Turns the index's `kNone` into Python's None. Callers here hold `mutex_`, since a position means
// nothing once the entries move.
nb::object CodeScannerResult::object_at(std::size_t position) const {
  return position == kNone ? nb::none() : entries_[position].object;
}

// `order` lists the old positions to keep, in their new order: [2, 0] makes old entry 2 the first,
// old entry 0 the second, and drops the rest. `retain` must get the same list, or the index would
// point at the wrong entries. The old vector goes to `doomed`, so dropped states are released when
// the caller lets go of it, not in here.
void CodeScannerResult::rebuild(const std::vector<std::size_t>& order, std::vector<Entry>& doomed) {
  std::vector<Entry> kept;
  kept.reserve(order.size());
  for (std::size_t position : order) kept.push_back(entries_[position]);
  doomed.swap(entries_);
  entries_ = std::move(kept);
  index_.retain(order);
}

// Search and insertion share one hold of the lock, so two threads adding the same object and stack
// cannot both miss and store it twice. For example, if the stored state is named {"df"} and the
// new one {"data"}, one entry remains, named {"df", "data"}, and the new state is not kept.
void CodeScannerResult::add_result(nb::handle object) {
  State& state = state_of(object);
  StackTexts stack(state.func_stack());
  Guard guard(mutex_);
  std::size_t found = index_.find(state.object_id(), stack.view());
  if (found != kNone) {
    State* stored = entries_[found].state;
    // Adding the stored state again, or one without names, changes nothing.
    if (stored == &state || empty(state.names)) return;
    nb::object& names = stored->names_set();
    for (const nb::object& name : members(state.names)) {
      // A real set takes the name directly; another kind of collection goes through its own Python
      // `add`.
      if (PySet_Check(names.ptr())) {
        add(names, name);
      } else {
        names.attr("add")(name);
      }
    }
    return;
  }
  // The entry's reference to the Python object keeps the raw state pointer beside it valid.
  entries_.push_back(Entry{nb::borrow(object), &state});
  const StateKind kind = kind_of(&state);
  // The index is given no position, so it must be called exactly once per entry pushed, in the
  // same order.
  index_.add(state.object_id(), stack.view(), kind);
  stored_objects_.add(state.object_id());
  // Set after the index is filled and paired with the acquire load in `count_of`. Bits are only
  // added here; `clear_states` and `clear` reset them.
  stored_kinds_.fetch_or(kind_bit(kind), std::memory_order_release);
}

void CodeScannerResult::clear_states() {
  built_datasets_.clear();
  // Declared before the guard, so it is destroyed after it.
  std::vector<Entry> doomed;  // released after the lock: dropping states may run any code
  Guard guard(mutex_);
  doomed.swap(entries_);
  index_.clear();
  stored_objects_.clear();
  stored_kinds_.store(0, std::memory_order_release);
}

// A miss gives an invalid object, not None, so a caller can tell it from a kept None by
// `is_valid()`.
nb::object CodeScannerResult::built_dataset(nb::handle key) {
  std::optional<nb::object> kept = built_datasets_.get(common::py::ObjectKey(key));
  return kept ? *kept : nb::object();
}

void CodeScannerResult::keep_built_dataset(nb::handle key, nb::object value) {
  // The entry that made room goes once the cache's lock is no longer held.
  auto evicted = built_datasets_.put(common::py::ObjectKey(key), std::move(value));
}

// ----- lookups by object id ---------------------------------------------------------------

namespace {

// A null pointer becomes an empty optional, the same value `get_parent_or_existing_state` passes
// when it names no kind.
std::optional<StateKind> wanted(const StateKind* kind) {
  return kind == nullptr ? std::nullopt : std::optional<StateKind>(*kind);
}

}  // namespace

nb::object CodeScannerResult::get_state_by_object_id(nb::handle object_id) const {
  std::uintptr_t id = 0;
  // An argument that yields no object id counts as not found rather than as an error.
  if (!object_id_of(object_id, id)) return nb::none();
  Guard guard(mutex_);
  auto positions = index_.positions_of(id);
  return positions.empty() ? nb::none() : entries_[positions.front()].object;
}

nb::object CodeScannerResult::get_state_by_id_and_func_stack(nb::handle object_id, nb::handle func_stack) const {
  std::uintptr_t id = 0;
  if (!object_id_of(object_id, id)) return nb::none();
  return state_at(id, func_stack);
}

nb::object CodeScannerResult::state_at(std::uintptr_t object_id, nb::handle func_stack) const {
  StackTexts stack(func_stack);
  Guard guard(mutex_);
  return object_at(index_.find(object_id, stack.view()));
}

// Copies the references out under the lock, so the caller can walk the states while the store
// changes.
std::vector<nb::object> CodeScannerResult::states_at(std::uintptr_t object_id) const {
  std::vector<nb::object> out;
  Guard guard(mutex_);
  for (std::size_t position : index_.positions_of(object_id)) out.push_back(entries_[position].object);
  return out;
}

nb::list CodeScannerResult::get_states_by_object_id(nb::handle object_id) const {
  nb::list out;
  std::uintptr_t id = 0;
  if (!object_id_of(object_id, id)) return out;
  Guard guard(mutex_);
  for (std::size_t position : index_.positions_of(id)) out.append(entries_[position].object);
  return out;
}

nb::object CodeScannerResult::first_of_kind_by_object_id(nb::handle object_id, StateKind kind) const {
  std::uintptr_t id = 0;
  if (!object_id_of(object_id, id)) return nb::none();
  Guard guard(mutex_);
  return object_at(index_.first_of_kind(id, kind));
}

// ----- matching by call-context stack -----------------------------------------------------

nb::object CodeScannerResult::get_best_state(nb::handle object_id, nb::handle func_stack, const StateKind* kind) const {
  std::uintptr_t id = 0;
  if (!object_id_of(object_id, id)) return nb::none();
  return best_state(id, func_stack, kind);
}

nb::object CodeScannerResult::best_state(std::uintptr_t id, nb::handle func_stack, const StateKind* kind) const {
  StackTexts stack(func_stack);
  Guard guard(mutex_);
  return object_at(index_.best(id, stack.view(), wanted(kind)));
}

nb::object CodeScannerResult::enclosing_state(std::uintptr_t id, nb::handle func_stack, const StateKind* kind) const {
  StackTexts stack(func_stack);
  Guard guard(mutex_);
  return object_at(index_.deepest_enclosing(id, stack.view(), wanted(kind)));
}

// Takes the object itself rather than its id: its address serves as the id, as `id()` gives in
// CPython.
nb::object CodeScannerResult::get_parent_or_existing_state(nb::handle value, nb::handle func_stack) const {
  StackTexts stack(func_stack);
  Guard guard(mutex_);
  return object_at(index_.deepest_enclosing(reinterpret_cast<std::uintptr_t>(value.ptr()), stack.view(), std::nullopt));
}

nb::object CodeScannerResult::get_last_state_from_func_name(nb::handle func_name) const {
  if (!PyUnicode_Check(func_name.ptr())) return nb::none();
  std::string name = common::py::utf8_of(func_name);
  Guard guard(mutex_);
  return object_at(index_.last_in_function(name));
}

// ----- by name, line and kind -------------------------------------------------------------

nb::object CodeScannerResult::get_state_by_name(StateKind kind, nb::handle name, nb::handle line_number) const {
  // None and 0 both mean any line. This is worked out once, before the lock is taken.
  bool with_line = !line_number.is_none() && common::py::truth(line_number);
  Guard guard(mutex_);
  for (std::size_t position : index_.of_kind(kind)) {
    const Entry& entry = entries_[position];
    if (!contains(entry.state->names, name)) continue;
    // With a line given, a state that has no line never matches.
    if (with_line && !(entry.state->line_no.is_valid() && equal(entry.state->line_no, line_number))) continue;
    return entry.object;
  }
  return nb::none();
}

// Two states both named "a" give ["a"], but ["a", "a"] when the kind is agent. Names follow the
// index's order of states.
nb::list CodeScannerResult::list_names(StateKind kind) const {
  nb::list out;
  nb::set seen = nb::steal<nb::set>(PySet_New(nullptr));
  Guard guard(mutex_);
  for (std::size_t position : index_.of_kind(kind)) {
    for (const nb::object& name : members(entries_[position].state->names)) {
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
  for (std::size_t position : index_.of_kind(kind)) {
    if (contains(entries_[position].state->names, name)) return true;
  }
  return false;
}

bool CodeScannerResult::has_object(std::uintptr_t object_id) const {
  // A "no" from the filter is final and costs no lock; a "maybe" still needs the index.
  if (!stored_objects_.may_hold(object_id)) return false;
  Guard guard(mutex_);
  return index_.has_object(object_id);
}

bool CodeScannerResult::has_any_object(std::span<const std::uintptr_t> object_ids) const {
  auto maybe = [&](std::uintptr_t id) { return stored_objects_.may_hold(id); };
  // An empty span also ends here, because `none_of` is true for it.
  if (std::none_of(object_ids.begin(), object_ids.end(), maybe)) return false;
  Guard guard(mutex_);
  // The filter is asked again for each id, so only possible hits reach the index.
  return std::any_of(object_ids.begin(), object_ids.end(),
                     [&](std::uintptr_t id) { return maybe(id) && index_.has_object(id); });
}

std::size_t CodeScannerResult::count_of(StateKind kind) const {
  // A clear bit proves the count is zero without locking. A set bit proves nothing, so the index
  // does the counting.
  if ((stored_kinds_.load(std::memory_order_acquire) & kind_bit(kind)) == 0) return 0;
  Guard guard(mutex_);
  return index_.of_kind(kind).size();
}

nb::list CodeScannerResult::states_of(StateKind kind) const {
  nb::list out;
  Guard guard(mutex_);
  for (std::size_t position : index_.of_kind(kind)) out.append(entries_[position].object);
  return out;
}
// ----- garbage collection -----------------------------------------------------------------

int CodeScannerResult::traverse(visitproc visit, void* arg) const {
  // The first non-zero result from the visitor ends the walk and is passed on, as the collector's
  // protocol requires.
  if (int result = AbstractCodeScannerResult::traverse(visit, arg); result != 0) return result;
  for (const Entry& entry : entries_) {
    if (int result = common::py::visit_all(visit, arg, entry.object); result != 0) return result;
  }
  if (int result = common::py::lru_traverse(built_datasets_, visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, scan_errors_);
}

void CodeScannerResult::clear() {
  AbstractCodeScannerResult::clear();
  built_datasets_.clear();
  std::vector<Entry> doomed;
  // The entries are moved out first and die when the method returns, so code run by a dying state
  // finds a store that is already empty.
  doomed.swap(entries_);
  index_.clear();
  stored_objects_.clear();
  stored_kinds_.store(0, std::memory_order_release);
  scan_errors_ = nb::none();
  script_traceback_ = nb::none();
  working_directory_.clear();
}

}  // namespace pellar::engine::implementations::scanner::py
