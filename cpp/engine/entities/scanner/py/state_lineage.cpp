#include "engine/entities/scanner/py/state_lineage.hpp"

#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "engine/entities/scanner/lineage_text.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/state_graph.hpp"

namespace pellar::engine::entities::scanner::py {
namespace {

bool is_nameless(const StateGraph::Node& node) {
  const nb::object& names = node.state->names;
  return !names.is_valid() || names.is_none() || PyObject_Length(names.ptr()) == 0;
}

std::string identifier_of(const State& state) {
  // Equal states share the pair (object id, stack), so they share the identifier.
  nb::object stack = nb::repr(common::py::as_tuple(state.func_stack()));
  return lineage_node_identifier(state.object_id(), nb::cast<std::string>(stack));
}

std::string edge_label(const State& child) {
  const nb::object& mapping = child.parent_func_mapping;
  if (!mapping.is_valid() || !nb::isinstance<FunctionMapping>(mapping)) return "none";
  return nb::cast<std::string>(nb::str(nb::cast<FunctionMapping&>(mapping).function_name));
}

}  // namespace

void build_lineage_graph(nb::handle self, nb::handle nodes, nb::handle edges) {
  // The caller's sets are the working sets: a state already in `nodes` (from this walk or
  // from before it) gets its edge but is not walked again.
  if (PySet_Add(nodes.ptr(), self.ptr()) != 0) throw nb::python_error();
  std::vector<StateGraph::Node> stack{state_node(self)};
  while (!stack.empty()) {
    StateGraph::Node current = stack.back();
    stack.pop_back();
    StateGraph::for_each_parent(current, [&](const StateGraph::Node& parent) {
      nb::object pair = nb::make_tuple(nb::handle(current.object), nb::handle(parent.object));
      if (PySet_Add(edges.ptr(), pair.ptr()) != 0) throw nb::python_error();
      int known = PySet_Contains(nodes.ptr(), parent.object);
      if (known < 0) throw nb::python_error();
      if (known == 0) {
        if (PySet_Add(nodes.ptr(), parent.object) != 0) throw nb::python_error();
        stack.push_back(parent);
      }
    });
  }
}

nb::str node_identifier(nb::handle self) {
  std::string text = identifier_of(*state_node(self).state);
  return nb::str(text.data(), text.size());
}

nb::str lineage_text(nb::handle self) {
  auto collection = collect_lineage<StateGraph>(state_node(self));
  // One identifier per node, asked of the state itself (a kind may replace it) once.
  NodeMap<StateGraph, std::size_t> positions;
  std::vector<LineageTextNode> nodes;
  for (const auto& node : collection.nodes) {
    positions.emplace(node, nodes.size());
    LineageTextNode& drawn = nodes.emplace_back();
    drawn.identifier = nb::cast<std::string>(common::py::as_str(nb::handle(node.object).attr("_to_node_str")()));
    for (nb::handle name : node.state->names_set())
      drawn.names.push_back(nb::cast<std::string>(common::py::as_str(name)));
  }
  std::vector<LineageTextEdge> edges;
  for (const auto& [child, parent] : collection.edges) {
    edges.push_back({positions.at(parent), positions.at(child), edge_label(*child.state)});
  }
  std::string text = scanner::lineage_text(nodes, edges);
  return nb::str(text.data(), text.size());
}

void relink_past_nameless_parents(nb::handle state) {
  auto plan = plan_nameless_removal<StateGraph>(state_node(state), is_nameless);
  // Strong references first: dropping a parent from a set may release its last owner.
  struct Step {
    nb::object node;
    std::vector<nb::object> dropped;
    std::vector<nb::object> gained;
  };
  std::vector<Step> steps;
  for (const auto& rewrite : plan) {
    Step step{nb::borrow(nb::handle(rewrite.node.object)), {}, {}};
    for (const auto& node : rewrite.dropped) step.dropped.push_back(nb::borrow(nb::handle(node.object)));
    for (const auto& node : rewrite.gained) step.gained.push_back(nb::borrow(nb::handle(node.object)));
    steps.push_back(std::move(step));
  }
  for (const Step& step : steps) {
    nb::object parents = step.node.attr("parent");
    for (const nb::object& dropped : step.dropped) {
      parents.attr("discard")(dropped);
      // A parent that no longer lists this state among its children is left as it is.
      nb::object children = dropped.attr("children");
      if (nb::len(children) != 0) children.attr("discard")(step.node);
    }
    for (const nb::object& gained : step.gained) parents.attr("add")(gained);
  }
}

nb::set remove_nameless_parent_states(nb::handle state) {
  relink_past_nameless_parents(state);
  return common::py::as_set(state.attr("parent"));
}

}  // namespace pellar::engine::entities::scanner::py
