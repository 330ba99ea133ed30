#include "engine/implementations/scanner/py/result_sink.hpp"

#include <algorithm>

#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_lineage.hpp"
#include "engine/implementations/scanner/py/code_scanner_result.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

// The scan's own CodeScannerResult, called natively: the tracer's lookups on every
// traced line go straight to its indexes.
class StoreSink final : public ResultSink {
 public:
  StoreSink() : object_(nb::type<CodeScannerResult>()()), store_(nb::inst_ptr<CodeScannerResult>(object_)) {}

  nb::object result() override { return object_.is_valid() ? object_ : nb::none(); }

  void add_result(nb::handle state) override { store_->add_result(state); }

  nb::object state_at(std::uintptr_t object_id, nb::handle func_stack) override {
    return store_->state_at(object_id, func_stack);
  }

  std::vector<nb::object> states_of(std::uintptr_t object_id) override { return store_->states_at(object_id); }

  bool knows(std::uintptr_t object_id) override { return store_->has_object(object_id); }

  nb::object parent_or_existing(nb::handle value, nb::handle func_stack) override {
    return store_->get_parent_or_existing_state(value, func_stack);
  }

  nb::object best_state(std::uintptr_t object_id, nb::handle func_stack, SinkKind kind) override {
    StateKind wanted = kind == SinkKind::kAgent ? StateKind::kAgent : StateKind::kData;
    return store_->best_state(object_id, func_stack, kind == SinkKind::kAny ? nullptr : &wanted);
  }

  nb::object enclosing_state(std::uintptr_t object_id, nb::handle func_stack, SinkKind kind) override {
    StateKind wanted = kind == SinkKind::kAgent ? StateKind::kAgent : StateKind::kData;
    return store_->enclosing_state(object_id, func_stack, kind == SinkKind::kAny ? nullptr : &wanted);
  }

  nb::object last_state_from_func_name(const std::string& func_name) override {
    return store_->get_last_state_from_func_name(nb::str(func_name.c_str(), func_name.size()));
  }

  bool names_a_dataframe(const std::string& name) override {
    return store_->has_name(StateKind::kData, nb::str(name.c_str(), name.size()));
  }

  bool has_agents() override { return store_->count_of(StateKind::kAgent) != 0; }

  nb::object agent_named(const std::string& name) override {
    return store_->get_state_by_name(StateKind::kAgent, nb::str(name.c_str(), name.size()), nb::none());
  }

  void set_scan_errors(nb::object record) override { store_->set_scan_errors(std::move(record)); }
  void set_imports(nb::object imports) override { store_->set_imports(std::move(imports)); }

  void remove_nameless_states() override {
    // Nameless parents give way to their nearest named ancestors before nameless data
    // states leave the store.
    for (nb::handle state : store_->states_of(StateKind::kData))
      entities::scanner::py::remove_nameless_parent_states(state);
    store_->remove_nameless_states();
  }

  void remove_invalid_modelstates() override { store_->remove_invalid_modelstates(); }

  void clean_up_loop_vars(const std::vector<std::pair<std::string, long>>& loop_vars) override {
    nb::set pairs;
    for (const auto& [name, line] : loop_vars) pairs.add(nb::make_tuple(nb::str(name.c_str(), name.size()), line));
    store_->clean_up_loop_vars(pairs);
  }

  int traverse(visitproc visit, void* arg) const override {
    Py_VISIT(object_.ptr());
    return 0;
  }

  void clear() override {
    // The store stays valid for a late caller; only its states go.
    if (store_ != nullptr) store_->clear_states();
  }

 private:
  nb::object object_;
  CodeScannerResult* store_;
};

}  // namespace

nb::object ResultSink::state_one_call_deeper(std::uintptr_t object_id, nb::handle func_stack) {
  const std::size_t depth = nb::len(func_stack);
  for (const nb::object& candidate : states_of(object_id)) {
    nb::object candidate_stack = entities::scanner::py::as_state(candidate)->func_stack();
    if (nb::len(candidate_stack) == depth + 1 && candidate_stack[nb::slice(0, -1)].equal(func_stack)) return candidate;
  }
  return nb::none();
}

void link_parent(nb::handle state, nb::handle parent, nb::handle mapping) {
  namespace model = entities::scanner::py;
  model::as_state(state)->parent_set().attr("add")(parent);
  model::as_state(parent)->children_set().attr("add")(state);
  nb::inst_ptr<model::FunctionMapping>(mapping)->function_arguments.attr("add")(model::as_state(parent)->state_id);
}

void name_by_first_label(nb::handle mapping, const NodeInfo& info) {
  for (const auto& [name, labels] : info.parent_info) {
    if (labels.empty()) continue;
    nb::inst_ptr<entities::scanner::py::FunctionMapping>(mapping)->function_name = nb::str(labels.front().c_str());
    return;
  }
}

void link_read_parents(ResultSink& sink, nb::handle state, nb::handle mapping, const NodeInfo& info,
                       const nb::dict& locals, nb::handle stack,
                       const std::function<bool(const std::string&)>& user_function) {
  std::vector<nb::object> parents;
  for (const auto& [name, labels] : info.parent_info) {
    nb::str key(name.c_str(), name.size());
    if (!locals.contains(key) || !sink.names_a_dataframe(name)) continue;
    nb::object found =
        sink.best_state(reinterpret_cast<std::uintptr_t>(nb::object(locals[key]).ptr()), stack, SinkKind::kData);
    if (found.is_none()) continue;
    if (std::none_of(parents.begin(), parents.end(), [&](const nb::object& p) { return p.is(found); })) {
      parents.push_back(found);
    }
  }
  auto* function_mapping = nb::inst_ptr<entities::scanner::py::FunctionMapping>(mapping);
  for (const nb::object& parent : parents) {
    const std::string called = nb::cast<std::string>(function_mapping->function_name);
    if (user_function(called)) {
      nb::object last = sink.last_state_from_func_name(called);
      if (!last.is_none()) {
        link_parent(state, last, mapping);
        function_mapping->function_name = nb::str("Assign");
      }
    } else {
      link_parent(state, parent, mapping);
    }
  }
}

nb::dict argument_state_fields(nb::handle parent, nb::handle name, nb::handle value, long line_no, nb::handle stack,
                               nb::handle node) {
  namespace model = entities::scanner::py;
  nb::dict fields;
  nb::set names;
  names.add(name);
  nb::set parents;
  parents.add(parent);
  nb::set arguments;
  arguments.add(model::as_state(parent)->state_id);
  fields["names"] = names;
  fields["state_name"] = name;
  fields["line_no"] = line_no;
  fields["value"] = value;
  fields["parent"] = parents;
  fields["parent_func_mapping"] = nb::cast(model::FunctionMapping(arguments, nb::str("Assign")));
  fields["func_stack"] = stack;
  fields["node"] = node;
  return fields;
}

std::unique_ptr<ResultSink> make_result_sink() { return std::make_unique<StoreSink>(); }

}  // namespace pellar::engine::implementations::scanner::py
