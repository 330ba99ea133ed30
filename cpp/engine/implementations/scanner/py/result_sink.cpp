#include "engine/implementations/scanner/py/result_sink.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/py/import_cache.hpp"
#include "engine/entities/scanner/py/agent_state.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state.hpp"

namespace pellar::engine::implementations::scanner::py {
using namespace nb::literals;
namespace {

using entities::scanner::py::as_state;
using entities::scanner::py::State;

bool of_kind(nb::handle state, SinkKind kind) {
  State* s = as_state(state);
  switch (kind) {
    case SinkKind::kAny: return true;
    case SinkKind::kData: return dynamic_cast<entities::scanner::py::AbstractDataState*>(s) != nullptr;
    case SinkKind::kAgent: return dynamic_cast<entities::scanner::py::AbstractAgentState*>(s) != nullptr;
  }
  return false;
}

std::vector<std::string> entries(nb::handle stack) {
  std::vector<std::string> out;
  for (nb::handle entry : stack) out.push_back(nb::cast<std::string>(entry));
  return out;
}

bool stack_equal(nb::handle a, nb::handle b) { return a.equal(b); }

// The interim store: states in insertion order, indexed by object identity.
class InterimSink final : public ResultSink {
 public:
  nb::object result() override {
    nb::list values;
    for (const nb::object& state : states_) values.append(state);
    return common::py::cached_module("types").attr("SimpleNamespace")("values"_a = values,
                                                                       "scan_errors"_a = scan_errors_,
                                                                       "imports"_a = imports_);
  }

  void add_result(nb::handle state) override {
    State* s = as_state(state);
    nb::object stored = state_at(s->object_id(), s->func_stack());
    if (stored.is_valid() && !stored.is_none()) {
      if (s->names.is_valid()) {
        for (nb::handle name : s->names) as_state(stored)->names_set().attr("add")(name);
      }
      return;
    }
    by_object_[s->object_id()].push_back(states_.size());
    states_.push_back(nb::borrow(state));
  }

  nb::object state_at(std::uintptr_t object_id, nb::handle func_stack) override {
    for (std::size_t i : positions(object_id)) {
      if (stack_equal(as_state(states_[i])->func_stack(), func_stack)) return states_[i];
    }
    return nb::none();
  }

  std::vector<nb::object> states_of(std::uintptr_t object_id) override {
    std::vector<nb::object> out;
    for (std::size_t i : positions(object_id)) out.push_back(states_[i]);
    return out;
  }

  nb::object parent_or_existing(nb::handle value, nb::handle func_stack) override {
    const auto id = reinterpret_cast<std::uintptr_t>(value.ptr());
    nb::object exact = state_at(id, func_stack);
    if (!exact.is_none()) return exact;
    const std::vector<std::string> want = entries(func_stack);
    nb::object best = nb::none();
    std::size_t best_size = 0;
    for (std::size_t i : positions(id)) {
      const std::vector<std::string> have = entries(as_state(states_[i])->func_stack());
      if (have.size() > want.size() || !std::equal(have.begin(), have.end(), want.begin())) continue;
      if (best.is_none() || have.size() > best_size) {
        best = states_[i];
        best_size = have.size();
      }
    }
    return best;
  }

  nb::object best_state(std::uintptr_t object_id, nb::handle func_stack, SinkKind kind) override {
    std::vector<std::size_t> found;
    for (std::size_t i : positions(object_id)) {
      if (of_kind(states_[i], kind)) found.push_back(i);
    }
    for (std::size_t i : found) {
      if (stack_equal(as_state(states_[i])->func_stack(), func_stack)) return states_[i];
    }
    auto joined = [](nb::handle stack) { return nb::cast<std::string>(nb::str(",").attr("join")(stack)); };
    const std::string want = joined(func_stack);
    nb::object best = nb::none();
    std::size_t best_size = 0;
    for (std::size_t i : found) {
      const std::size_t size = nb::len(as_state(states_[i])->func_stack());
      if (want.rfind(joined(as_state(states_[i])->func_stack()), 0) == 0 && (best.is_none() || size > best_size)) {
        best = states_[i];
        best_size = size;
      }
    }
    if (!best.is_none()) return best;
    for (std::size_t i : found) {
      const std::size_t size = nb::len(as_state(states_[i])->func_stack());
      if (best.is_none() || size < best_size) {
        best = states_[i];
        best_size = size;
      }
    }
    return best;
  }

  nb::object last_state_from_func_name(const std::string& func_name) override {
    for (auto it = states_.rbegin(); it != states_.rend(); ++it) {
      for (nb::handle entry : as_state(*it)->func_stack()) {
        if (nb::cast<std::string>(entry).rfind(func_name, 0) == 0) return *it;
      }
    }
    return nb::none();
  }

  bool names_a_dataframe(const std::string& name) override {
    for (const nb::object& state : states_) {
      State* s = as_state(state);
      if (!of_kind(state, SinkKind::kData) || !s->names.is_valid()) continue;
      if (common::py::sequence_contains(s->names, nb::str(name.c_str()))) return true;
    }
    return false;
  }

  void set_scan_errors(nb::object record) override { scan_errors_ = std::move(record); }
  void set_imports(nb::object imports) override { imports_ = std::move(imports); }

  void finish(const std::vector<std::pair<std::string, long>>& loop_vars) override {
    auto nameless = [](nb::handle state) {
      State* s = as_state(state);
      return !s->names.is_valid() || nb::len(s->names) == 0;
    };
    for (const nb::object& state : states_) {
      if (of_kind(state, SinkKind::kData)) state.attr("remove_nameless_parent_states")();
    }
    std::vector<nb::object> kept;
    for (const nb::object& state : states_) {
      if (of_kind(state, SinkKind::kData) && nameless(state)) {
        State* s = as_state(state);
        if (s->parent.is_valid()) {
          for (nb::handle parent : s->parent) as_state(parent)->children_set().attr("discard")(state);
        }
        continue;
      }
      if (dynamic_cast<entities::scanner::py::ModelState*>(as_state(state)) != nullptr) {
        nb::object predict = nb::getattr(as_state(state)->value(), "predict", nb::none());
        if (!PyMethod_Check(predict.ptr())) continue;
      }
      kept.push_back(state);
    }
    // Loop variables: the first state of (name, line) stays, later iterations go.
    for (const auto& [name, line] : loop_vars) {
      nb::object first;
      std::unordered_set<PyObject*> dropped;
      for (const nb::object& state : kept) {
        State* s = as_state(state);
        if (s->state_name.is_none() || nb::cast<std::string>(s->state_name) != name) continue;
        if (nb::cast<long>(s->line_no) != line) continue;
        if (!first.is_valid()) {
          first = state;
        } else {
          dropped.insert(state.ptr());
        }
      }
      if (dropped.empty()) continue;
      std::vector<nb::object> rest;
      for (const nb::object& state : kept) {
        if (dropped.count(state.ptr()) != 0) continue;
        State* s = as_state(state);
        if (s->parent.is_valid()) {
          bool relink = false;
          for (PyObject* gone : dropped) {
            if (common::py::sequence_contains(s->parent, gone)) {
              s->parent.attr("discard")(nb::handle(gone));
              relink = true;
            }
          }
          if (relink) {
            s->parent.attr("add")(first);
            as_state(first)->children_set().attr("add")(state);
          }
        }
        rest.push_back(state);
      }
      kept = std::move(rest);
    }
    states_.clear();
    by_object_.clear();
    for (nb::object& state : kept) {
      by_object_[as_state(state)->object_id()].push_back(states_.size());
      states_.push_back(std::move(state));
    }
  }

  int traverse(visitproc visit, void* arg) const override {
    for (const nb::object& state : states_) Py_VISIT(state.ptr());
    Py_VISIT(scan_errors_.ptr());
    Py_VISIT(imports_.ptr());
    return 0;
  }

  void clear() override {
    states_.clear();
    by_object_.clear();
    scan_errors_ = nb::none();
  }

 private:
  const std::vector<std::size_t>& positions(std::uintptr_t object_id) const {
    static const std::vector<std::size_t> kNone;
    auto found = by_object_.find(object_id);
    return found == by_object_.end() ? kNone : found->second;
  }

  std::vector<nb::object> states_;
  std::unordered_map<std::uintptr_t, std::vector<std::size_t>> by_object_;
  nb::object scan_errors_ = nb::none();
  nb::object imports_ = nb::str("");
};

}  // namespace

std::unique_ptr<ResultSink> make_result_sink() { return std::make_unique<InterimSink>(); }

}  // namespace pellar::engine::implementations::scanner::py
