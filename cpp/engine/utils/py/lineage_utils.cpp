#include "engine/utils/py/lineage_utils.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/scanner/py/agent_state.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/utils/json_lineage.hpp"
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

bool set_text(const nb::object& value) {
  return value.is_valid() && !value.is_none() && PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0;
}

bool non_empty(const nb::object& collection) {
  if (!collection.is_valid() || collection.is_none()) return false;
  return nb::len(collection) > 0;
}

const char* anonymous_name(scanner::State& state) {
  if (dynamic_cast<scanner::AbstractDataState*>(&state) != nullptr) return "AnonymousDFState";
  if (dynamic_cast<scanner::AbstractAgentState*>(&state) != nullptr) return "AnonymousAgentState";
  if (dynamic_cast<scanner::UnstructuredState*>(&state) != nullptr) return "AnonymousUnstructuredState";
  return "AnonymousState";
}

std::string hex_id(const scanner::State& state) { return common::py::text_of(state.state_id.attr("hex")); }

bool is_circle(const DotNode& node) {
  const DotValue* shape = node.attributes.get("shape");
  return shape != nullptr && std::holds_alternative<std::string>(*shape) && std::get<std::string>(*shape) == "circle";
}

/// The last circle node anywhere inside `graph` (pre-order), or nullptr.
const DotNode* last_nested_circle(const DotGraph& graph) {
  const DotNode* found = nullptr;
  for (const auto& sub : graph.subgraphs()) {
    if (const DotNode* inner = last_nested_circle(*sub)) found = inner;
  }
  for (const auto& node : graph.nodes()) {
    if (is_circle(*node)) found = node.get();
  }
  return found;
}

/// The node a cluster edge starts from: the cluster's last own circle node, else its last
/// own node, else the last circle node of a cluster nested in it.
const DotNode* cluster_tail(const DotGraph& cluster) {
  const auto& nodes = cluster.nodes();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (is_circle(**it)) return it->get();
  }
  if (!nodes.empty()) return nodes.back().get();
  return last_nested_circle(cluster);
}

class Builder {
 public:
  explicit Builder(nb::handle states) : root_("full-lineage") {
    root_.attributes().set("compound", std::string("true"));
    drawn_ = nb::steal<nb::set>(PySet_New(nullptr));
    for (nb::handle state : states) {
      state_of(state);
      order_.push_back(nb::borrow(state));
    }
    for (const auto& state : order_) PySet_Add(drawn_.ptr(), state.ptr());
  }

  DotGraph build() {
    nb::set seen = nb::steal<nb::set>(PySet_New(nullptr));
    for (const auto& state : order_) {
      if (PySet_Contains(seen.ptr(), state.ptr()) == 1) continue;
      PySet_Add(seen.ptr(), state.ptr());
      draw(state);
    }
    return std::move(root_);
  }

 private:
  // Node names are kept unique across the whole graph: the JSON form refuses a name twice.
  void add_node_once(DotGraph& graph, DotNode node) {
    if (!all_nodes_.insert(node.name).second) return;
    graph.add_node(std::move(node.name), std::move(node.attributes));
  }

  void draw(nb::handle object) {
    scanner::State& state = state_of(object);
    std::string display = utf8_of(state_get_name(object));

    // Placement: one cluster per stack entry other than "main", nested like the stack.
    DotGraph* graph = &root_;
    std::string stack_key;
    const nb::object& stack = state.func_stack();
    std::vector<std::string> entries;
    if (stack.is_valid() && !stack.is_none()) {
      for (nb::handle entry : stack) entries.push_back(common::py::text_of(entry));
    }
    for (const auto& entry : entries) stack_key.append(std::to_string(entry.size())).append(":").append(entry);
    if (entries.size() > 1) {
      for (const auto& entry : entries) {
        if (entry == "main") continue;
        DotGraph* sub = graph->own_subgraph("cluster_" + entry);
        graph = sub != nullptr ? sub : &add_func_cluster(*graph, entry);
      }
    }

    int& repeats = label_counts_[stack_key + '\0' + display];
    std::string label = display + std::string(static_cast<std::size_t>(repeats), '`');
    ++repeats;
    DotNode drawn = state_to_node(object);
    const std::string node_name = drawn.name;
    drawn.attributes.set("label", std::move(label));
    add_node_once(*graph, std::move(drawn));

    // The producing call and the drawn parents that went into it.
    ParentFuncNodes calls = parent_func_nodes(object, drawn_);
    if (calls.parent_edges.empty()) {
      if (!state.node.is_valid() || state.node.is_none()) return;
      nb::handle ast = common::py::cached_module("ast");
      nb::object source = state.node;
      // The scanner's parse-index nodes carry the interpreter's own node.
      if (!nb::isinstance(source, ast.attr("AST"))) source = nb::getattr(source, "node", source);
      if (nb::isinstance(source, ast.attr("Assign"))) source = source.attr("value");
      std::string text = utf8_of(format_func_name(source));
      std::string source_name = text + "," + common::py::text_of(state.state_id);
      add_node_once(*graph, call_node(source_name, text));
      add_edge_to_lineage(root_, DotEdge{source_name, node_name, {}});
      return;
    }

    // A call into a traced function: its cluster sits directly inside this state's graph
    // (the callee's stack is the caller's stack and one more entry); the latest such
    // cluster is this call's frame.
    DotNode& call = *calls.call;
    const std::string wanted = "cluster_" + std::get<std::string>(*call.attributes.get("label"));
    const auto& subgraphs = graph->subgraphs();
    for (auto it = subgraphs.rbegin(); it != subgraphs.rend(); ++it) {
      if (before_last_comma((*it)->name()) != wanted) continue;
      if (const DotNode* tail = cluster_tail(**it)) {
        DotAttributes attributes;
        attributes.set("ltail", (*it)->name());
        add_edge_to_lineage(*graph, DotEdge{tail->name, node_name, std::move(attributes)});
        return;
      }
      break;
    }
    const std::string call_name = call.name;
    add_node_once(*graph, std::move(call));
    for (const auto& edge : calls.parent_edges) add_edge_to_lineage(root_, edge);
    add_edge_to_lineage(root_, DotEdge{call_name, node_name, {}});
  }

  DotGraph root_;
  nb::set drawn_;
  std::vector<nb::object> order_;
  std::unordered_set<std::string> all_nodes_;
  std::unordered_map<std::string, int> label_counts_;
};

}  // namespace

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
      for (nb::handle name : state.names) return nb::str(name);
    }
    for (nb::handle parent : state.parent) {
      scanner::State* linked = scanner::as_state(parent);
      if (linked != nullptr && set_text(linked->state_name)) return nb::borrow<nb::str>(linked->state_name);
    }
  }
  return nb::str(anonymous_name(state));
}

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

ParentFuncNodes parent_func_nodes(nb::handle object, nb::handle restricted_parent_subset) {
  scanner::State& state = state_of(object);
  ParentFuncNodes found;
  if (!state.parent_func_mapping.is_valid() || state.parent_func_mapping.is_none()) return found;
  std::string label = common::py::text_of(state.parent_func_mapping.attr("function_name"));
  std::string name = label + "," + common::py::text_of(state.parent_func_mapping.attr("function_id"));
  found.call = call_node(name, std::move(label));
  if (!non_empty(state.parent)) return found;
  const bool restricted = restricted_parent_subset.is_valid() && !restricted_parent_subset.is_none();
  for (nb::handle parent : state.parent) {
    if (restricted) {
      int contained = PySequence_Contains(restricted_parent_subset.ptr(), parent.ptr());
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
  if (found.parent_edges.empty()) return pairs;
  // Every pair holds the one call node object.
  nb::object call = nb::cast(std::move(*found.call));
  for (auto& edge : found.parent_edges) pairs.add(nb::make_tuple(call, nb::cast(std::move(edge))));
  return pairs;
}

DotGraph build_lineage_graph(nb::handle states) { return Builder(states).build(); }

nb::str render_lineage_graph(DotGraph& graph, nb::handle lineage_format) {
  std::string format =
      PyUnicode_Check(lineage_format.ptr()) ? utf8_of(lineage_format) : common::py::text_of(lineage_format);
  if (PyUnicode_Check(lineage_format.ptr()) && format == "dot") return common::py::str_from_utf8(graph.to_string());
  if (PyUnicode_Check(lineage_format.ptr()) && format == "json") {
    return common::py::str_from_utf8(generate_json_lineage(graph));
  }
  throw common::InvalidArgument("Invalid format: " + format);
}

nb::str create_lineage_graph_from_nodes(nb::handle states_in_lineage, nb::handle lineage_format) {
  DotGraph graph = build_lineage_graph(states_in_lineage);
  return render_lineage_graph(graph, lineage_format);
}

}  // namespace pellar::engine::utils::py
