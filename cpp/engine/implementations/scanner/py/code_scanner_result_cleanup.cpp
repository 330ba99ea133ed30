#include "engine/implementations/scanner/py/code_scanner_result.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/py/code_scanner_result_internal.hpp"

// The scan result's tracer-side helpers and its clean-up passes: states added from data
// frames, the validation data of a model, and the pruning of nameless states, invalid
// model states and loop variables.
namespace pellar::engine::implementations::scanner::py {

using namespace result_internal;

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
    throw common::TypeMismatch("Unable to create DatasetState for type '" + common::py::text_of(dataframe.type()) +
                               "'");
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
      unlink(kept, dropped,
             [&](nb::handle gone, std::vector<nb::object>& out) { out.push_back(nb::borrow(mask_of_dropped[gone])); });
    }
    rebuild(std::move(kept), doomed);
  }
}

}  // namespace pellar::engine::implementations::scanner::py
