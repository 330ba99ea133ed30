#include "engine/implementations/scanner/py/code_scanner_result.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <tuple>
#include <utility>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/scanner/py/agent_state.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/utils/py/lineage_graph.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

namespace entities = engine::entities::scanner::py;
using Guard = std::lock_guard<common::py::GilSafeRecursiveMutex>;

constexpr std::size_t kNone = CodeScannerResult::npos;

std::size_t index_of(StateKind kind) { return static_cast<std::size_t>(kind); }

StateKind kind_of(State* state) {
  if (dynamic_cast<entities::AbstractDataState*>(state) != nullptr) return StateKind::kData;
  if (dynamic_cast<entities::ModelState*>(state) != nullptr) return StateKind::kModel;
  if (dynamic_cast<entities::AbstractAgentState*>(state) != nullptr) return StateKind::kAgent;
  if (dynamic_cast<entities::UnstructuredState*>(state) != nullptr) return StateKind::kUnstructured;
  return StateKind::kOther;
}

State& state_of(nb::handle object) {
  State* state = entities::as_state(object);
  if (state == nullptr) throw common::TypeMismatch("expected a state, got " + common::py::text_of(object.type()));
  return *state;
}

/// The object id an argument names, when it is an int that can be one.
bool object_id_of(nb::handle value, std::uintptr_t& out) {
  if (!PyLong_Check(value.ptr())) return false;
  unsigned long long id = PyLong_AsUnsignedLongLong(value.ptr());
  if (id == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return false;
  }
  out = static_cast<std::uintptr_t>(id);
  return true;
}

nb::tuple as_stack(nb::handle stack) {
  if (PyTuple_Check(stack.ptr())) return nb::borrow<nb::tuple>(stack);
  if (stack.is_none()) return nb::tuple();
  PyObject* tuple = PySequence_Tuple(stack.ptr());
  if (tuple == nullptr) throw nb::python_error();
  return nb::steal<nb::tuple>(tuple);
}

PyObject* const* items_of(nb::handle tuple) { return reinterpret_cast<PyTupleObject*>(tuple.ptr())->ob_item; }

std::size_t seed(std::uintptr_t object_id) { return std::hash<std::uintptr_t>{}(object_id) * 0x9E3779B97F4A7C15ULL; }

std::size_t step(std::size_t hash, PyObject* item) {
  Py_hash_t item_hash = PyObject_Hash(item);
  if (item_hash == -1) throw nb::python_error();
  return (hash ^ static_cast<std::size_t>(item_hash)) * 1099511628211ULL + 0x632BE59BD9B4E019ULL;
}

/// Prefix hashes of a stack: element k is the hash of (object id, first k entries).
std::vector<std::size_t> prefix_hashes(std::uintptr_t object_id, nb::handle tuple) {
  auto size = static_cast<std::size_t>(PyTuple_GET_SIZE(tuple.ptr()));
  std::vector<std::size_t> hashes(size + 1);
  hashes[0] = seed(object_id);
  for (std::size_t i = 0; i < size; ++i) hashes[i + 1] = step(hashes[i], items_of(tuple)[i]);
  return hashes;
}

bool contains(nb::handle collection, nb::handle item) {
  if (!collection.is_valid() || collection.is_none()) return false;
  int found = PySet_Check(collection.ptr()) ? PySet_Contains(collection.ptr(), item.ptr())
                                            : PySequence_Contains(collection.ptr(), item.ptr());
  if (found < 0) throw nb::python_error();
  return found == 1;
}

bool empty(const nb::object& collection) {
  return !collection.is_valid() || collection.is_none() || nb::len(collection) == 0;
}

bool equal(nb::handle a, nb::handle b) {
  int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

/// The name of a traced function in a stack entry ("name,<hash>"); empty for "main" and
/// for loop entries ("<loop header>,#<line>").
std::string function_name_of(PyObject* entry) {
  if (!PyUnicode_Check(entry)) return {};
  std::string text = common::py::utf8_of(nb::handle(entry));
  auto comma = text.rfind(',');
  if (comma == std::string::npos || comma + 1 >= text.size() || text[comma + 1] == '#') return {};
  return text.substr(0, comma);
}

std::vector<nb::object> members(nb::handle collection) {
  std::vector<nb::object> out;
  if (!collection.is_valid() || collection.is_none()) return out;
  for (nb::handle item : collection) out.push_back(nb::borrow(item));
  return out;
}

void discard(nb::handle set, nb::handle item) {
  if (PySet_Discard(set.ptr(), item.ptr()) < 0) throw nb::python_error();
}

void add(nb::handle set, nb::handle item) {
  if (PySet_Add(set.ptr(), item.ptr()) < 0) throw nb::python_error();
}

bool is_bound_predict(nb::handle value) {
  PyObject* predict = PyObject_GetAttrString(value.ptr(), "predict");
  if (predict == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return false;
  }
  nb::object method = nb::steal(predict);
  return PyMethod_Check(method.ptr()) && PyMethod_GET_SELF(method.ptr()) == value.ptr();
}

}  // namespace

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
  if (index.shallowest_any == kNone || entries_[index.shallowest_any].depth > entry.depth) index.shallowest_any = position;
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
  bool with_line = !line_number.is_none() && PyObject_IsTrue(line_number.ptr()) == 1;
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

// ----- tracer-side helpers ----------------------------------------------------------------

nb::object CodeScannerResult::get_or_add_state_from_dataframe(nb::handle dataframe, nb::handle line_number) {
  if (!entities::in_registry(nb::type<entities::DataStateFactory>(), dataframe)) {
    throw common::InvalidArgument("Dataset on line number: " + common::py::text_of(line_number) +
                                  " is of unsupported data type: " + common::py::text_of(dataframe.type()));
  }
  // Lookup and addition are one step: threads that hand over the same new object share
  // one stored state.
  Guard guard(mutex_);
  auto object = by_object_.find(reinterpret_cast<std::uintptr_t>(dataframe.ptr()));
  if (object != by_object_.end() && object->second.first[index_of(StateKind::kData)] != kNone) {
    return entries_[object->second.first[index_of(StateKind::kData)]].object;
  }
  nb::dict fields;
  fields["line_no"] = line_number;
  fields["value"] = dataframe;
  nb::object state = entities::create_datastate(fields);
  if (state.is_none()) {
    throw common::TypeMismatch("Unable to create DatasetState for type '" +
                               common::py::text_of(dataframe.type()) + "'");
  }
  add_result(state);
  return state;
}

nb::object CodeScannerResult::get_validation_dfstate(nb::handle model_state) {
  nb::object validation = model_state.attr("validation_dataset");
  if (empty(validation)) return nb::none();
  nb::object first = validation[0];
  auto rows = static_cast<Py_ssize_t>(nb::len(first));
  Guard guard(mutex_);
  nb::object nameless;
  const auto& positions = by_kind_[index_of(StateKind::kData)];
  for (std::size_t i = 0; i < positions.size(); ++i) {
    nb::object candidate = entries_[positions[i]].object;
    nb::object features = candidate.attr("features");
    if (nb::len(features) != 1 || static_cast<Py_ssize_t>(nb::len(candidate)) != rows) continue;
    State& state = state_of(candidate);
    if (!empty(state.names)) return candidate;
    if (!nameless.is_valid()) nameless = candidate;
  }
  if (!nameless.is_valid()) return nb::none();
  state_of(nameless).names_set().attr("add")("validation_labels");
  return nameless;
}

// ----- pruning ----------------------------------------------------------------------------

template <class Replacement>
void CodeScannerResult::unlink(const std::vector<Entry>& kept, nb::handle dropped, Replacement replacement) {
  nb::set done = nb::steal<nb::set>(PySet_New(nullptr));
  auto fix = [&](nb::handle object) {
    if (contains(dropped, object) || contains(done, object)) return;
    add(done, object);
    State& state = state_of(object);
    if (state.parent.is_valid() && PySet_Check(state.parent.ptr())) {
      std::vector<nb::object> gained;
      for (const nb::object& parent : members(state.parent)) {
        if (!contains(dropped, parent)) continue;
        discard(state.parent, parent);
        replacement(parent, gained);
      }
      for (const nb::object& parent : gained) {
        if (contains(dropped, parent) || equal(parent, object)) continue;
        add(state.parent, parent);
        add(state_of(parent).children_set(), object);
      }
    }
    if (state.children.is_valid() && PySet_Check(state.children.ptr())) {
      for (const nb::object& child : members(state.children)) {
        if (contains(dropped, child)) discard(state.children, child);
      }
    }
  };
  for (const Entry& entry : kept) fix(entry.object);
  for (const nb::object& gone : members(dropped)) {
    State& state = state_of(gone);
    for (const nb::object& linked : members(state.parent)) fix(linked);
    for (const nb::object& linked : members(state.children)) fix(linked);
  }
}

void CodeScannerResult::remove_nameless_states() {
  std::vector<Entry> doomed;
  {
    Guard guard(mutex_);
    std::vector<Entry> kept;
    nb::set dropped = nb::steal<nb::set>(PySet_New(nullptr));
    for (const Entry& entry : entries_) {
      if (entry.kind == StateKind::kData && empty(entry.state->names)) {
        add(dropped, entry.object);
      } else {
        kept.push_back(entry);
      }
    }
    if (nb::len(dropped) == 0) return;
    // A link to a dropped state goes to its nearest ancestors that stay.
    auto ancestors = [&](nb::handle gone, std::vector<nb::object>& out) {
      nb::set visited = nb::steal<nb::set>(PySet_New(nullptr));
      std::vector<nb::object> stack{nb::borrow(gone)};
      while (!stack.empty()) {
        nb::object current = stack.back();
        stack.pop_back();
        for (const nb::object& parent : members(state_of(current).parent)) {
          if (contains(visited, parent)) continue;
          add(visited, parent);
          if (contains(dropped, parent)) {
            stack.push_back(parent);
          } else {
            out.push_back(parent);
          }
        }
      }
    };
    unlink(kept, dropped, ancestors);
    rebuild(std::move(kept), doomed);
  }
}

void CodeScannerResult::remove_invalid_modelstates() {
  std::vector<Entry> doomed;
  {
    Guard guard(mutex_);
    std::vector<Entry> kept;
    nb::set dropped = nb::steal<nb::set>(PySet_New(nullptr));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry entry = entries_[i];
      bool keep = entry.kind == StateKind::kData || entry.kind == StateKind::kAgent ||
                  entry.kind == StateKind::kUnstructured ||
                  (entry.kind == StateKind::kModel && is_bound_predict(entry.state->value()));
      if (keep) {
        kept.push_back(std::move(entry));
      } else {
        add(dropped, entry.object);
      }
    }
    if (nb::len(dropped) == 0) return;
    unlink(kept, dropped, [](nb::handle, std::vector<nb::object>&) {});
    rebuild(std::move(kept), doomed);
  }
}

void CodeScannerResult::clean_up_loop_vars(nb::handle loop_vars) {
  if (loop_vars.is_none() || nb::len(loop_vars) == 0) return;
  // The variables in a fixed order (line, then name), so the kept states' order at the
  // end of the store does not depend on the set's order.
  struct Variable {
    nb::object name;
    nb::object line;
    long long line_key;
    std::string name_key;
  };
  std::vector<Variable> variables;
  for (nb::handle pair : loop_vars) {
    nb::object name = pair[0];
    nb::object line = pair[1];
    long long line_key = PyLong_Check(line.ptr()) ? PyLong_AsLongLong(line.ptr()) : 0;
    if (PyErr_Occurred() != nullptr) PyErr_Clear();
    variables.push_back({name, line, line_key, common::py::text_of(name)});
  }
  std::stable_sort(variables.begin(), variables.end(), [](const Variable& a, const Variable& b) {
    return std::tie(a.line_key, a.name_key) < std::tie(b.line_key, b.name_key);
  });

  std::vector<Entry> doomed;
  {
    Guard guard(mutex_);
    std::vector<std::size_t> owner(entries_.size(), kNone);  // variable of each entry
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const State& state = *entries_[i].state;
      if (!state.state_name.is_valid() || state.state_name.is_none() || !state.line_no.is_valid()) continue;
      for (std::size_t v = 0; v < variables.size(); ++v) {
        if (equal(state.state_name, variables[v].name) && equal(state.line_no, variables[v].line)) {
          owner[i] = v;
          break;
        }
      }
    }
    std::vector<std::size_t> mask(variables.size(), kNone);
    nb::set dropped = nb::steal<nb::set>(PySet_New(nullptr));
    nb::dict mask_of_dropped;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (owner[i] == kNone) continue;
      if (mask[owner[i]] == kNone) {
        mask[owner[i]] = i;
      } else {
        add(dropped, entries_[i].object);
        mask_of_dropped[entries_[i].object] = entries_[mask[owner[i]]].object;
      }
    }
    std::vector<Entry> kept;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (owner[i] == kNone) kept.push_back(entries_[i]);
    }
    for (std::size_t position : mask) {
      if (position != kNone) kept.push_back(entries_[position]);
    }
    if (nb::len(dropped) != 0) {
      unlink(kept, dropped, [&](nb::handle gone, std::vector<nb::object>& out) {
        out.push_back(nb::borrow(mask_of_dropped[gone]));
      });
    }
    rebuild(std::move(kept), doomed);
  }
}

// ----- after the scan ---------------------------------------------------------------------

nb::list CodeScannerResult::candidate_test_states(nb::handle self, bool debug) const {
  nb::set ancestors = interfaces::py::training_validation_common_ancestors(self);
  nb::list models = states_of(StateKind::kModel);
  nb::set model_data = nb::steal<nb::set>(PySet_New(nullptr));
  for (nb::handle model : models) {
    for (const char* field : {"training_dataset", "training_labels"}) {
      nb::object value = model.attr(field);
      if (!value.is_none()) add(model_data, value);
    }
    for (const char* field : {"validation_dataset", "validation_labels"}) {
      for (const nb::object& value : members(model.attr(field))) add(model_data, value);
    }
  }
  nb::list out;
  Guard guard(mutex_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    bool keep = entry.kind == StateKind::kModel || (!debug && empty(entry.state->parent)) ||
                empty(entry.state->children) || contains(model_data, entry.object) || contains(ancestors, entry.object);
    if (keep) out.append(entry.object);
  }
  return out;
}

nb::str CodeScannerResult::create_full_lineage_graph(nb::handle graph_format) const {
  nb::list states;
  {
    Guard guard(mutex_);
    for (StateKind kind : {StateKind::kData, StateKind::kAgent, StateKind::kUnstructured}) {
      for (std::size_t position : by_kind_[index_of(kind)]) states.append(entries_[position].object);
    }
  }
  return utils::py::create_lineage_graph_from_nodes(states, graph_format);
}

nb::list CodeScannerResult::get_shortest_path(nb::handle parent_node, nb::handle child_node) const {
  nb::list out;
  if (equal(parent_node, child_node)) {
    out.append(parent_node);
    return out;
  }
  State* parent = entities::as_state(parent_node);
  State* child = entities::as_state(child_node);
  if (parent == nullptr || child == nullptr) return out;
  Guard guard(mutex_);
  auto data_position = [&](const State& state) {
    std::size_t position = find_stored(state);
    return position != kNone && entries_[position].kind == StateKind::kData ? position : kNone;
  };
  std::size_t start = data_position(*child);
  std::size_t target = data_position(*parent);
  if (start == kNone || target == kNone) return out;
  // Every link weighs one, so a breadth-first walk from the child up its parent links
  // reaches each state first over a shortest chain; the first chain found is kept.
  std::unordered_map<std::size_t, std::size_t> previous{{start, kNone}};
  std::deque<std::size_t> queue{start};
  while (!queue.empty() && previous.count(target) == 0) {
    std::size_t current = queue.front();
    queue.pop_front();
    for (const nb::object& linked : members(entries_[current].state->parent)) {
      State* state = entities::as_state(linked);
      if (state == nullptr) continue;
      std::size_t position = data_position(*state);
      if (position == kNone || previous.count(position) != 0) continue;
      previous.emplace(position, current);
      queue.push_back(position);
    }
  }
  if (previous.count(target) == 0) return out;
  std::vector<std::size_t> chain;
  for (std::size_t at = target; at != kNone; at = previous.at(at)) chain.push_back(at);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out.append(entries_[*it].object);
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
