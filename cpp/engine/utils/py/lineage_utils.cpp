/*
 * Turns Python scan states into a lineage graph and then into DOT or JSON text. lineage_states
 * flattens the states into plain LineageState records, taking display names from state_get_name,
 * the producing call from parent_func_nodes and, for a state without a drawn parent, its own
 * statement from source_call. utils::build_lineage_graph makes the graph from those records and
 * render_lineage_graph writes it. Edges refer to nodes by name, so the "node_" + hex form of a
 * state and the "text,id" form of a call must stay the same wherever they are built.
 */
#include "engine/utils/py/lineage_utils.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/scanner/py/agent_state.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/utils/json_lineage.hpp"
#include "engine/utils/lineage_builder.hpp"
#include "engine/utils/lineage_graph.hpp"

namespace pellar::engine::utils::py {
namespace {

namespace scanner = entities::scanner::py;
using common::py::utf8_of;

scanner::State& state_of(nb::handle object) {
  scanner::State* state = scanner::as_state(object);
  if (state == nullptr) throw common::TypeMismatch("expected a state, got " + common::py::text_of(object.type()));
  return *state;
}

// An empty string counts as unset. The type check must precede PyUnicode_GET_LENGTH, which may
// only be used on a `str`.
bool set_text(const nb::object& value) {
  return value.is_valid() && !value.is_none() && PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0;
}

bool non_empty(const nb::object& collection) {
  if (!collection.is_valid() || collection.is_none()) return false;
  return nb::len(collection) > 0;
}

// The casts run in order, so a state matching more than one kind takes the earlier name.
const char* anonymous_name(scanner::State& state) {
  if (dynamic_cast<scanner::AbstractDataState*>(&state) != nullptr) return "AnonymousDFState";
  if (dynamic_cast<scanner::AbstractAgentState*>(&state) != nullptr) return "AnonymousAgentState";
  if (dynamic_cast<scanner::UnstructuredState*>(&state) != nullptr) return "AnonymousUnstructuredState";
  return "AnonymousState";
}

std::string hex_id(const scanner::State& state) { return common::py::text_of(state.state_id().attr("hex")); }

/// The statement that assigned a state, as a call node named after the state: for a state
/// no drawn parent produced.
std::optional<LineageCall> source_call(const scanner::State& state) {
  if (!state.node.is_valid() || state.node.is_none()) return std::nullopt;
  nb::handle ast = common::py::cached_module("ast");
  nb::object source = state.node;
  // The scanner's parse-index nodes carry the interpreter's own node.
  if (!nb::isinstance(source, ast.attr("AST"))) source = nb::getattr(source, "node", source);
  // For `df = pd.read_csv("x")` only the right-hand side is kept, giving "pd.read_csv"; unparsing
  // the whole assignment would give "df = pd.read_csv".
  if (nb::isinstance(source, ast.attr("Assign"))) source = source.attr("value");
  std::string text = utf8_of(format_func_name(source));
  // The state id keeps two calls of the same function apart as nodes, while the label shows the
  // text alone.
  std::string name = text + "," + common::py::text_of(state.state_id());
  return LineageCall{std::move(name), std::move(text)};
}

/// The states to draw, each once in their first order, in the builder's plain form.
std::vector<LineageState> lineage_states(nb::handle states) {
  // Two passes are needed: `drawn` also serves as the parent filter below, so it must hold every
  // state before the first parent is tested. It also lets `states` be a one-shot iterator, since
  // it is read just once.
  std::vector<nb::object> order;
  nb::set drawn = nb::steal<nb::set>(PySet_New(nullptr));
  for (nb::handle state : states) {
    state_of(state);
    if (PySet_Contains(drawn.ptr(), state.ptr()) == 1) continue;
    PySet_Add(drawn.ptr(), state.ptr());
    order.push_back(nb::borrow(state));
  }
  std::vector<LineageState> out;
  out.reserve(order.size());
  for (const nb::object& object : order) {
    scanner::State& state = state_of(object);
    LineageState plain;
    plain.hex = hex_id(state);
    plain.display = utf8_of(state_get_name(object));
    const nb::object& stack = state.func_stack();
    if (stack.is_valid() && !stack.is_none()) {
      for (nb::handle entry : stack) plain.stack.push_back(common::py::text_of(entry));
    }
    ParentFuncNodes calls = parent_func_nodes(object, drawn);
    if (calls.call) {
      plain.call = LineageCall{calls.call->name, std::get<std::string>(*calls.call->attributes.get("label"))};
    }
    // Only the source ends are kept, because each edge's target is the name already stored in
    // `plain.call`.
    for (DotEdge& edge : calls.parent_edges) plain.parent_nodes.push_back(std::move(edge.source));
    // This tests for drawn parents, not for a call: a state whose parents all lie outside `drawn`
    // keeps its `call` and gets a `source` as well.
    if (plain.parent_nodes.empty()) plain.source = source_call(state);
    out.push_back(std::move(plain));
  }
  return out;
}

}  // namespace

// With parents named "df" and "x" and names ["x", "y"], the result is "x": the first parent is
// skipped because "df" is not among the names.
nb::str state_get_name(nb::handle object) {
  scanner::State& state = state_of(object);
  if (set_text(state.state_name)) return nb::borrow<nb::str>(state.state_name);
  if (non_empty(state.parent)) {
    bool has_names = non_empty(state.names);
    if (has_names) {
      for (nb::handle parent : state.parent) {
        scanner::State* linked = scanner::as_state(parent);
        if (linked != nullptr && set_text(linked->state_name) &&
            PySequence_Contains(state.names.ptr(), linked->state_name.ptr()) == 1) {
          return nb::borrow<nb::str>(linked->state_name);
        }
      }
      // Returns on the first pass, and `has_names` guarantees there is one, so the parent loop
      // below is reached only when the state has no names.
      for (nb::handle name : state.names) return nb::str(name);
    }
    for (nb::handle parent : state.parent) {
      scanner::State* linked = scanner::as_state(parent);
      if (linked != nullptr && set_text(linked->state_name)) return nb::borrow<nb::str>(linked->state_name);
    }
  }
  return nb::str(anonymous_name(state));
}

// The cut is at the first parenthesis of the whole text, so a chain such as `a.b(1).c(2)` gives
// "a.b".
nb::str format_func_name(nb::handle node) {
  nb::str text(common::py::cached_module("ast").attr("unparse")(node));
  std::string source = utf8_of(text);
  auto paren = source.find('(');
  if (paren == std::string::npos) return text;
  return common::py::str_from_utf8(std::string_view(source).substr(0, paren));
}

DotNode state_to_node(nb::handle state, std::string shape, std::string style, std::string fillcolor,
                      std::int64_t fontsize) {
  return state_node(hex_id(state_of(state)), std::move(shape), std::move(style), std::move(fillcolor), fontsize);
}

// There are three outcomes: no mapping gives neither call nor edges, a mapping without parents
// gives the call alone, and otherwise each admitted parent adds one edge.
ParentFuncNodes parent_func_nodes(nb::handle object, nb::handle restricted_parent_subset) {
  scanner::State& state = state_of(object);
  ParentFuncNodes found;
  if (!state.parent_func_mapping.is_valid() || state.parent_func_mapping.is_none()) return found;
  std::string label = common::py::text_of(state.parent_func_mapping.attr("function_name"));
  // The name is built before `label` is moved into the node. A function "merge" with id 7 gives
  // the name "merge,7" and the label "merge".
  std::string name = label + "," + common::py::text_of(state.parent_func_mapping.attr("function_id"));
  found.call = call_node(name, std::move(label));
  if (!non_empty(state.parent)) return found;
  const bool restricted = restricted_parent_subset.is_valid() && !restricted_parent_subset.is_none();
  for (nb::handle parent : state.parent) {
    if (restricted) {
      int contained = PySequence_Contains(restricted_parent_subset.ptr(), parent.ptr());
      // A failed comparison returns -1; without this throw it would pass as contained and leave a
      // Python exception pending.
      if (contained < 0) throw nb::python_error();
      if (contained == 0) continue;
    }
    found.parent_edges.push_back(DotEdge{"node_" + hex_id(state_of(parent)), name, {}});
  }
  return found;
}

nb::set state_get_parent_func_nodes(nb::handle state, nb::handle restricted_parent_subset) {
  ParentFuncNodes found = parent_func_nodes(state, restricted_parent_subset);
  nb::set pairs;
  // A call without edges yields an empty set. Past this point `found.call` is set, since
  // parent_func_nodes adds edges only after creating the call.
  if (found.parent_edges.empty()) return pairs;
  // Every pair holds the one call node object.
  nb::object call = nb::cast(std::move(*found.call));
  for (auto& edge : found.parent_edges) pairs.add(nb::make_tuple(call, nb::cast(std::move(edge))));
  return pairs;
}

DotGraph build_lineage_graph(nb::handle states) { return utils::build_lineage_graph(lineage_states(states)); }

nb::str render_lineage_graph(DotGraph& graph, nb::handle lineage_format) {
  // A value that is not a `str` is turned into text only for the error message, so an object that
  // merely prints as "dot" is still rejected.
  std::string format =
      PyUnicode_Check(lineage_format.ptr()) ? utf8_of(lineage_format) : common::py::text_of(lineage_format);
  if (PyUnicode_Check(lineage_format.ptr()) && format == "dot") return common::py::str_from_utf8(graph.to_string());
  if (PyUnicode_Check(lineage_format.ptr()) && format == "json") {
    return common::py::str_from_utf8(generate_json_lineage(graph));
  }
  throw common::InvalidArgument("Invalid format: " + format);
}

// The format is checked only after the graph is built, so a bad state is reported before a bad
// format.
nb::str create_lineage_graph_from_nodes(nb::handle states_in_lineage, nb::handle lineage_format) {
  DotGraph graph = build_lineage_graph(states_in_lineage);
  return render_lineage_graph(graph, lineage_format);
}

}  // namespace pellar::engine::utils::py
