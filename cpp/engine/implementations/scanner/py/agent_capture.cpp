// The tracer's handlers of LLM agents: the variables an agent is made from, and the
// values that statements using an agent assign, become unstructured states linked to it.
#include "common/errors.hpp"
#include "common/py/interned_names.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/scanner/py/agent_state.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/py/tracer_scanner.hpp"
#include "engine/implementations/scanner/py/unstructured_target.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

namespace state_model = entities::scanner::py;

nb::set one(nb::handle item) {
  nb::set out;
  out.add(item);
  return out;
}

/// The fields every unstructured state made here has: named after its variable.
nb::dict unstructured_fields(nb::handle name, nb::handle line_no, nb::handle value, nb::handle func_stack) {
  nb::dict fields;
  fields["names"] = one(name);
  fields["state_name"] = name;
  fields["line_no"] = line_no;
  fields["value"] = value;
  fields["func_stack"] = func_stack;
  return fields;
}

nb::object unstructured_state(nb::dict fields) {
  return state_model::create_state(nb::type<state_model::UnstructuredState>(), fields);
}

}  // namespace

void TracerScannerImplementation::populate_unstructured_targets(PyFrameObject* frame) {
  // Nothing can name an agent before one is stored; most scans never get that far.
  if (sink_.store->count_of(StateKind::kAgent) == 0) return;
  std::shared_ptr<AstParser> parser = parser_of(code_info(frame), true);
  const LineInfo* line = parser->line(PyFrame_GetLineNumber(frame));
  if (line == nullptr) return;
  AstNode node(parser->tree(), line->node);
  const NodeInfo& info = AstParser::parse_node_info(node);
  nb::object node_object;
  for (const auto& [name, labels] : info.parent_info) {
    nb::object agent =
        sink_.store->get_state_by_name(StateKind::kAgent, nb::str(name.c_str(), name.size()), nb::none());
    if (agent.is_none()) continue;
    nb::object stack = create_stack(frame);
    const StateKind agents = StateKind::kAgent;
    nb::object found = sink_.store->best_state(state_model::as_state(agent)->object_id(), stack, &agents);
    if (found.is_none()) continue;
    if (!node_object.is_valid()) node_object = nb::cast(node);
    // A name read without any call or operation gets the mapping's default name.
    nb::str function_name = labels.empty() ? nb::str("Anonymous") : nb::str(labels.front().c_str());
    for (const std::string& assigned : info.assign_names) {
      nb::object mapping =
          nb::cast(state_model::FunctionMapping(one(state_model::as_state(found)->state_id()), function_name));
      unstructured_targets[nb::str(assigned.c_str(), assigned.size())] =
          nb::cast(UnstructuredTarget(nb::str(name.c_str(), name.size()), node_object, found, stack, mapping));
    }
  }
}

void TracerScannerImplementation::capture_unstructured_states(PyFrameObject* frame) {
  if (nb::len(unstructured_targets) == 0) return;
  nb::dict locals = locals_of(frame);
  // A snapshot: other traced threads, and code run by the handlers, may change the map.
  nb::list pending = unstructured_targets.items();
  std::vector<std::pair<nb::object, nb::object>> consumed;
  for (nb::handle item : pending) {
    nb::object name = item[0];
    nb::object target = item[1];
    if (!locals.contains(name)) continue;
    // The map is writable from Python: a value of another type is refused, never read as a target.
    if (!nb::isinstance<UnstructuredTarget>(target)) {
      throw common::TypeMismatch("unstructured_targets must map names to UnstructuredTarget values, not " +
                                 common::py::text_of(nb::type_name(target.type())) + ".");
    }
    auto* pending_output = nb::inst_ptr<UnstructuredTarget>(target);
    nb::dict fields =
        unstructured_fields(name, pending_output->node.attr("lineno"), locals[name], pending_output->func_stack);
    fields["node"] = pending_output->node;
    fields["parent_func_mapping"] = pending_output->func_mapping;
    nb::object state = unstructured_state(fields);
    common::py::add_item(state_model::as_state(state)->parent_set(), pending_output->parent_state);
    common::py::add_item(state_model::as_state(pending_output->parent_state)->children_set(), state);
    sink_.store->add_result(state);
    consumed.emplace_back(std::move(name), std::move(target));
  }
  for (const auto& [name, target] : consumed) {
    // A target that another thread has replaced meanwhile stays.
    PyObject* current = PyDict_GetItemWithError(unstructured_targets.ptr(), name.ptr());
    if (current == target.ptr() && PyDict_DelItem(unstructured_targets.ptr(), name.ptr()) != 0) {
      throw nb::python_error();
    }
  }
}

nb::list TracerScannerImplementation::capture_agent_inputs(PyFrameObject* caller_frame, const AstNode& node) {
  nb::list inputs;
  const std::vector<std::string> names = AstParser::get_function_inputs(node);
  if (names.empty()) return inputs;
  nb::dict locals = locals_of(caller_frame);
  for (const std::string& text : names) {
    nb::str name(text.c_str(), text.size());
    if (!locals.contains(name)) continue;
    inputs.append(unstructured_state(unstructured_fields(name, nb::int_(PyFrame_GetLineNumber(caller_frame)),
                                                         locals[name], create_stack(caller_frame))));
  }
  return inputs;
}

}  // namespace pellar::engine::implementations::scanner::py
