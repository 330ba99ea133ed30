#pragma once

#include <cstddef>

#include "engine/entities/scanner/lineage_walks.hpp"
#include "engine/entities/scanner/py/state.hpp"

namespace pellar::engine::entities::scanner::py {

// The lineage of states as a graph for the walks of lineage_walks.hpp: a node is a state
// (its Python object and its native record), equal by the state identity. Parents that
// are not states are not followed.
struct StateGraph {
  struct Node {
    PyObject* object;
    State* state;
  };
  struct Hash {
    std::size_t operator()(const Node& node) const { return static_cast<std::size_t>(node.state->identity_hash()); }
  };
  struct Equal {
    bool operator()(const Node& a, const Node& b) const { return a.state->same_identity(*b.state); }
  };

  template <class F>
  static void for_each_parent(const Node& node, F&& visit) {
    const nb::object& parents = node.state->parent;
    if (!parents.is_valid() || parents.is_none()) return;
    if (PySet_Check(parents.ptr())) {
      // Walks the set's own table: no iterator object per state.
      Py_ssize_t position = 0;
      PyObject* parent = nullptr;
      Py_hash_t hash = 0;
      while (_PySet_NextEntry(parents.ptr(), &position, &parent, &hash)) {
        if (State* state = as_state(nb::handle(parent))) visit(Node{parent, state});
      }
      return;
    }
    for (nb::handle parent : parents) {
      if (State* state = as_state(parent)) visit(Node{parent.ptr(), state});
    }
  }
};

/// The node of a state object; `TypeError` when the object is not a state.
StateGraph::Node state_node(nb::handle object);

}  // namespace pellar::engine::entities::scanner::py
