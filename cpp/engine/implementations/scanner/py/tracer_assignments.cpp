// The line handler's capture of tables that a statement assigns without a call returning
// them into it (a filter, a column selection): held reads, then the state once the statement ends.
#include "engine/implementations/scanner/py/tracer_scanner.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/merge_arguments.hpp"
#include "engine/implementations/scanner/py/model_handlers.hpp"
#include "engine/implementations/scanner/py/table_copies.hpp"
#include "engine/implementations/scanner/py/tracer_internal.hpp"

namespace pellar::engine::implementations::scanner::py {
using namespace tracer_internal;

void TracerScannerImplementation::capture_assigned_without_return(PyFrameObject* frame, CodeInfo& info) {
  if (info.lambda) return;
  std::shared_ptr<AstParser> parser = parser_of(info, false);
  if (!parser) return;
  const long lineno = PyFrame_GetLineNumber(frame);
  const LineInfo* line = parser->line(lineno);
  const int statement = line == nullptr || line->comprehension ? -1 : line->node;
  const auto key = reinterpret_cast<PyObject*>(frame);
  auto pending = pending_statements_.find(key);
  if (pending != pending_statements_.end()) {
    // A statement over several lines meets each of them.
    if (pending->second.node == statement) return;
    PendingStatement done = std::move(pending->second);
    pending_statements_.erase(pending);
    // A statement that recorded a value while it ran (one a call returned into it, a model's
    // scores among them) is left to what the returns recorded.
    if (sink_.store->size() == done.stored) {
      capture_assigned(frame, AstNode(parser->tree(), done.node), done.line, done.reads);
    }
  }
  if (statement < 0) return;
  // Only an assignment proper: a loop's target is each item of what it iterates over.
  const AstNode node(parser->tree(), statement);
  const NodeKind kind = node.node().kind;
  if (kind != NodeKind::kAssign && kind != NodeKind::kAnnAssign && kind != NodeKind::kAugAssign) return;
  const NodeInfo& node_info = AstParser::parse_node_info(node);
  if (node_info.parent_info.empty() || node_info.assign_names.empty() || !locals_have_state(frame)) return;
  // The values read are held as they are before the statement runs: it may assign their names.
  nb::dict locals = locals_of(frame);
  nb::dict reads;
  for (const auto& [name, labels] : node_info.parent_info) {
    nb::str read(name.c_str(), name.size());
    if (!locals.contains(read)) continue;
    nb::object value = locals[read];
    if (sink_.store->has_object(id_of(value))) reads[read] = value;
  }
  if (nb::len(reads) != 0) {
    pending_statements_.emplace(key, PendingStatement{lineno, statement, sink_.store->size(), std::move(reads)});
  }
}

void TracerScannerImplementation::capture_assigned(PyFrameObject* frame, const AstNode& node, long lineno,
                                                   const nb::dict& reads) {
  nb::dict locals = locals_of(frame);
  nb::object stack;
  // Each element of a tuple assignment is a statement of its own, as for a returned value.
  auto capture = [&](const AstNode& statement) {
    const NodeInfo& node_info = AstParser::parse_node_info(statement);
    nb::object node_object;
    for (const std::string& name : node_info.assign_names) {
      nb::str assigned(name.c_str(), name.size());
      if (!locals.contains(assigned)) continue;
      nb::object value = locals[assigned];
      if (sink_.store->has_object(id_of(value)) || !capturable(value) || kind_of(value) != ValueKind::kData) continue;
      if (!stack.is_valid()) stack = create_stack(frame);
      if (!node_object.is_valid()) node_object = node_objects_.of(statement);
      nb::object mapping = nb::cast(
          state_model::FunctionMapping(nb::object(), nb::borrow<nb::str>(common::py::interned_name("Anonymous"))));
      name_by_first_label(mapping, node_info);
      // The statement's reads were recorded values when it read them; the names may hold
      // others now (`X = X[mask]`), so they are not filtered by what the locals hold.
      nb::object state = returned_data_state(
          *sink_.store, value, lineno, stack, node_object, mapping, node_info, nullptr, [&] { return reads; },
          [this](const std::string& called) {
            return std::find(user_functions_.begin(), user_functions_.end(), called) != user_functions_.end();
          });
      if (!state.is_none()) store_returned_state(*sink_.store, state, statement, mapping, false);
    }
  };
  if (!AstParser::is_tuple_return(node)) {
    capture(node);
    return;
  }
  for (const AstNode& element : AstParser::split_tuple_return(node)) capture(element);
}

}  // namespace pellar::engine::implementations::scanner::py
