#include "engine/implementations/scanner/py/result_sink.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_lineage.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"

namespace pellar::engine::implementations::scanner::py {

ResultSink ResultSink::make() {
  ResultSink sink;
  sink.object = nb::type<CodeScannerResult>()();
  sink.store = nb::inst_ptr<CodeScannerResult>(sink.object);
  return sink;
}

int ResultSink::traverse(visitproc visit, void* arg) const {
  Py_VISIT(object.ptr());
  return 0;
}

void ResultSink::clear() const {
  if (store != nullptr) store->clear_states();
}

namespace {

/// The name of a call that continues another state, one interned text for every such call.
nb::str assign_label() { return nb::borrow<nb::str>(common::py::interned_name("Assign")); }

/// Whether `deeper` is `stack` and one entry more: compared in place when both are tuples,
/// as the tuple of all but its last entry would compare.
bool one_entry_deeper(nb::handle deeper, nb::handle stack, std::size_t depth) {
  if (nb::len(deeper) != depth + 1) return false;
  if (!PyTuple_Check(deeper.ptr()) || !PyTuple_Check(stack.ptr())) return deeper[nb::slice(0, -1)].equal(stack);
  for (std::size_t i = 0; i < depth; ++i) {
    const int same = PyObject_RichCompareBool(PyTuple_GET_ITEM(deeper.ptr(), static_cast<Py_ssize_t>(i)),
                                              PyTuple_GET_ITEM(stack.ptr(), static_cast<Py_ssize_t>(i)), Py_EQ);
    if (same < 0) throw nb::python_error();
    if (same == 0) return false;
  }
  return true;
}

}  // namespace

nb::object state_one_call_deeper(const CodeScannerResult& store, std::uintptr_t object_id, nb::handle func_stack) {
  const std::size_t depth = nb::len(func_stack);
  for (const nb::object& candidate : store.states_at(object_id)) {
    nb::object candidate_stack = entities::scanner::py::as_state(candidate)->func_stack();
    if (one_entry_deeper(candidate_stack, func_stack, depth)) return candidate;
  }
  return nb::none();
}

void remove_nameless_after_run(CodeScannerResult& store) {
  // Labels the script read after the scoring are paired first: a nameless one is named and
  // stays.
  store.pair_labels_read_later();
  // Nameless parents give way to their nearest named ancestors before nameless data
  // states leave the store.
  for (nb::handle state : store.states_of(StateKind::kData)) entities::scanner::py::relink_past_nameless_parents(state);
  store.remove_nameless_states();
}

void clean_up_loop_variables(CodeScannerResult& store, const std::vector<std::pair<std::string, long>>& loop_vars) {
  nb::set pairs;
  for (const auto& [name, line] : loop_vars) pairs.add(nb::make_tuple(nb::str(name.c_str(), name.size()), line));
  store.clean_up_loop_vars(pairs);
}

void link_parent(nb::handle state, nb::handle parent, nb::handle mapping) {
  namespace model = entities::scanner::py;
  common::py::add_item(model::as_state(state)->parent_set(), parent);
  common::py::add_item(model::as_state(parent)->children_set(), state);
  common::py::add_item(nb::inst_ptr<model::FunctionMapping>(mapping)->arguments_set(),
                       model::as_state(parent)->state_id());
}

void name_by_first_label(nb::handle mapping, const NodeInfo& info) {
  for (const auto& [name, labels] : info.parent_info) {
    if (labels.empty()) continue;
    nb::inst_ptr<entities::scanner::py::FunctionMapping>(mapping)->function_name = nb::str(labels.front().c_str());
    return;
  }
}

void link_read_parents(const CodeScannerResult& store, nb::handle state, nb::handle mapping, const NodeInfo& info,
                       const nb::dict& locals, nb::handle stack,
                       const std::function<bool(const std::string&)>& user_function) {
  std::vector<nb::object> parents;
  for (const auto& [name, labels] : info.parent_info) {
    nb::str key(name.c_str(), name.size());
    if (!locals.contains(key)) continue;
    // A value without any state has no best state: the name test, a walk over every data
    // state, is left for the values that have one.
    const auto id = reinterpret_cast<std::uintptr_t>(nb::object(locals[key]).ptr());
    if (!store.has_object(id) || !store.has_name(StateKind::kData, key)) continue;
    const StateKind data = StateKind::kData;
    nb::object found = store.best_state(id, stack, &data);
    if (found.is_none()) continue;
    if (std::none_of(parents.begin(), parents.end(), [&](const nb::object& p) { return p.is(found); })) {
      parents.push_back(found);
    }
  }
  auto* function_mapping = nb::inst_ptr<entities::scanner::py::FunctionMapping>(mapping);
  for (const nb::object& parent : parents) {
    const std::string called = nb::cast<std::string>(function_mapping->function_name);
    if (user_function(called)) {
      nb::object last = store.get_last_state_from_func_name(nb::str(called.c_str(), called.size()));
      if (!last.is_none()) {
        link_parent(state, last, mapping);
        function_mapping->function_name = assign_label();
      }
    } else {
      link_parent(state, parent, mapping);
    }
  }
}

bool link_callee_state(const CodeScannerResult& store, nb::handle state, nb::handle value, nb::handle stack,
                       nb::handle mapping) {
  if (mapping.is_none()) return false;
  nb::object deeper = state_one_call_deeper(store, reinterpret_cast<std::uintptr_t>(value.ptr()), stack);
  if (deeper.is_none()) return false;
  link_parent(state, deeper, mapping);
  nb::inst_ptr<entities::scanner::py::FunctionMapping>(mapping)->function_name = assign_label();
  return true;
}

namespace {

// The fields of a state made of a returned value, keyed by interned texts: the state reads
// its fields back by the same objects. Borrowed: `line` and the handles outlive the record.
std::array<entities::scanner::py::GivenField, 4> returned_fields(nb::handle value, const nb::object& line,
                                                                 nb::handle stack, nb::handle node) {
  using common::py::interned_name;
  return {{{interned_name("value"), value.ptr()},
           {interned_name("line_no"), line.ptr()},
           {interned_name("func_stack"), stack.ptr()},
           {interned_name("node"), node.ptr()}}};
}

}  // namespace

nb::dict returned_state_fields(nb::handle value, long line_no, nb::handle stack, nb::handle node) {
  const nb::object line = nb::int_(line_no);
  const auto given = returned_fields(value, line, stack, node);
  return nb::borrow<nb::dict>(entities::scanner::py::FieldSource(given).as_mapping());
}

nb::object returned_model_state(nb::handle value, long line_no, nb::handle stack, nb::handle node) {
  nb::dict fields = returned_state_fields(value, line_no, stack, node);
  fields["training_dataset"] = nb::none();
  fields["training_labels"] = nb::none();
  return entities::scanner::py::create_state(nb::type<entities::scanner::py::ModelState>(), fields);
}

nb::object returned_data_state(const CodeScannerResult& store, nb::handle value, long line_no, nb::handle stack,
                               nb::handle node, nb::handle mapping, const NodeInfo& info, PyFrameObject* caller,
                               const std::function<nb::dict()>& caller_locals,
                               const std::function<bool(const std::string&)>& user_function) {
  // Given natively: the record is filled from the fields without a mapping made for it.
  const nb::object line = nb::int_(line_no);
  const auto given = returned_fields(value, line, stack, node);
  nb::object state = entities::scanner::py::create_datastate(entities::scanner::py::FieldSource(given));
  if (state.is_none() || mapping.is_none() || link_callee_state(store, state, value, stack, mapping)) return state;
  // Only a local that holds a recorded value can be a parent: a caller whose locals hold none
  // (a task making its frame from a number) is not asked for its locals mapping.
  if (caller != nullptr && !locals_may_have_state(caller, store)) return state;
  link_read_parents(store, state, mapping, info, caller_locals(), stack, user_function);
  return state;
}

nb::object returned_expression_text(const AstNode& node) {
  if (node.node().kind != NodeKind::kReturn) return nb::none();
  auto& texts = node.tree().returned_texts;
  auto known = texts.find(node.index());
  if (known == texts.end()) {
    nb::object returned = nb::getattr(node.object(), "value", nb::none());
    std::optional<std::string> text;
    if (!returned.is_none()) text = nb::cast<std::string>(common::py::cached_module("ast").attr("unparse")(returned));
    // Stored once it is made: unparsing runs Python, and with it other threads.
    known = texts.emplace(node.index(), std::move(text)).first;
  }
  if (!known->second) return nb::none();
  return nb::str(known->second->c_str(), known->second->size());
}

void store_returned_state(CodeScannerResult& store, nb::handle state, const AstNode& node, nb::handle mapping,
                          bool name_expression) {
  entities::scanner::py::State* s = entities::scanner::py::as_state(state);
  if (name_expression) {
    nb::object text = returned_expression_text(node);
    if (!text.is_none()) common::py::add_item(s->names_set(), text);
  }
  s->parent_func_mapping = nb::borrow(mapping);
  store.add_result(state);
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
  arguments.add(model::as_state(parent)->state_id());
  common::py::set_named_item(fields, "names", names);
  common::py::set_named_item(fields, "state_name", name);
  common::py::set_named_item(fields, "line_no", nb::int_(line_no));
  common::py::set_named_item(fields, "value", value);
  common::py::set_named_item(fields, "parent", parents);
  common::py::set_named_item(fields, "parent_func_mapping",
                             nb::cast(model::FunctionMapping(arguments, assign_label())));
  common::py::set_named_item(fields, "func_stack", stack);
  common::py::set_named_item(fields, "node", node);
  return fields;
}

}  // namespace pellar::engine::implementations::scanner::py
