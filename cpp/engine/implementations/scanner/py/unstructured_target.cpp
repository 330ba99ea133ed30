#include "engine/implementations/scanner/py/unstructured_target.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/record_errors.hpp"
#include "engine/entities/scanner/py/agent_state.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/record_fields.hpp"
#include "engine/implementations/scanner/py/ast_parser.hpp"

namespace pellar::engine::implementations::scanner::py {

namespace state_model = entities::scanner::py;

UnstructuredTarget::UnstructuredTarget(nb::kwargs fields) {
  common::py::RecordErrors errors;
  state_model::FieldReader reader(fields, errors);
  parent_name = reader.required("parent_name");
  if (reader.given("parent_name").is_valid() && !PyUnicode_Check(parent_name.ptr())) {
    reader.error("parent_name", "Input should be a valid string");
  }
  node = reader.required("node");
  if (reader.given("node").is_valid() && !nb::isinstance<AstNode>(node)) {
    reader.error("node", "Input should be an instance of AstNode");
  }
  parent_state = reader.required("parent_state");
  if (reader.given("parent_state").is_valid() && !nb::isinstance<state_model::AbstractAgentState>(parent_state)) {
    reader.error("parent_state", "Input should be an instance of AbstractAgentState");
  }
  func_stack = reader.required("func_stack");
  if (reader.given("func_stack").is_valid()) {
    reader.text_sequence("func_stack");
    if (PyList_Check(func_stack.ptr())) func_stack = nb::tuple(func_stack);
  }
  func_mapping = reader.required("func_mapping");
  if (reader.given("func_mapping").is_valid() && !nb::isinstance<state_model::FunctionMapping>(func_mapping)) {
    reader.error("func_mapping", "Input should be an instance of FunctionMapping");
  }
  errors.raise_if_any("UnstructuredTarget");
}

UnstructuredTarget::UnstructuredTarget(nb::str parent_name, nb::object node, nb::object parent_state,
                                       nb::object func_stack, nb::object func_mapping)
    : parent_name(std::move(parent_name)),
      node(std::move(node)),
      parent_state(std::move(parent_state)),
      func_stack(std::move(func_stack)),
      func_mapping(std::move(func_mapping)) {}

int UnstructuredTarget::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, parent_name, node, parent_state, func_stack, func_mapping);
}

void UnstructuredTarget::clear() {
  parent_name.reset();
  node.reset();
  parent_state.reset();
  func_stack.reset();
  func_mapping.reset();
}

}  // namespace pellar::engine::implementations::scanner::py
