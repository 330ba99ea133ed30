#include "engine/implementations/scanner/py/code_scanner_result.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "engine/implementations/scanner/py/ast_parser.hpp"
#include "engine/implementations/scanner/py/code_scanner_result_internal.hpp"
#include "engine/utils/py/lineage_utils.hpp"

// The scan result's read side after the scan: the states worth testing, the full lineage
// graph and the shortest chain of parent links between two data states, each decided
// natively (state_links.hpp) over facts read from the states once.
namespace pellar::engine::implementations::scanner::py {

using namespace result_internal;

namespace {

/// Whether a data state is a table that a step of its own made: from two or more tables, by
/// a call that combines tables or explodes a table's lists (the scan recorded its keys), or
/// returned by a function of the user's whose frame recorded its parent.
bool joined_or_returned(nb::handle object) {
  const State* state = entities::as_state(object);
  if (state == nullptr) return false;
  std::vector<nb::object> parents = members(state->parent);
  if (parents.size() >= 2) return true;
  const std::size_t depth =
      state->func_stack().is_valid() && !state->func_stack().is_none() ? nb::len(state->func_stack()) : 0;
  for (const nb::object& parent : parents) {
    const State* above = entities::as_state(parent);
    if (above != nullptr && above->func_stack().is_valid() && !above->func_stack().is_none() &&
        nb::len(above->func_stack()) > depth) {
      return true;
    }
  }
  if (parents.empty()) return false;
  if (entities::merge_keys_of_state(object)) return true;
  if (!nb::isinstance<AstNode>(state->node)) return false;
  return calls_table_combination(common::py::text_of(nb::inst_ptr<AstNode>(state->node)->as_string()));
}

/// The names of a state's columns as text.
std::vector<std::string> column_names(nb::handle state) {
  std::vector<std::string> names;
  for (const nb::object& name : members(state.attr("features"))) names.push_back(common::py::text_of(name));
  return names;
}

/// Adds to `model_data` the data states among the parents of a model's training `labels`
/// that the labels were taken from.
void add_labels_sources(nb::set& model_data, nb::handle labels) {
  const State* state = entities::as_state(labels);
  if (state == nullptr) return;
  std::vector<nb::object> parents;
  std::vector<std::vector<std::string>> columns;
  for (const nb::object& parent : members(state->parent)) {
    if (entities::as_state(parent) == nullptr || !nb::hasattr(parent, "features")) continue;
    columns.push_back(column_names(parent));
    parents.push_back(parent);
  }
  for (std::size_t position : labels_source_positions(column_names(labels), columns))
    add(model_data, parents[position]);
}

}  // namespace

nb::list CodeScannerResult::candidate_test_states(nb::handle self, bool debug) const {
  nb::set ancestors = interfaces::py::training_validation_common_ancestors(self);
  nb::list models = states_of(StateKind::kModel);
  nb::set model_data = nb::steal<nb::set>(PySet_New(nullptr));
  for (nb::handle model : models) {
    for (const char* field : {"training_dataset", "training_labels"}) {
      nb::object value = model.attr(field);
      if (!value.is_none()) add(model_data, value);
    }
    for (const char* field : {"validation_dataset", "validation_labels"}) {
      for (const nb::object& value : members(model.attr(field))) add(model_data, value);
    }
    nb::object training_labels = model.attr("training_labels");
    if (!training_labels.is_none()) add_labels_sources(model_data, training_labels);
  }
  nb::list out;
  std::vector<CandidateFacts> facts;
  std::vector<nb::object> objects;
  {
    Guard guard(mutex_);
    // A model's input made in the call is no stored state: the tables it was taken from
    // (the frames the model was fitted on and scored on) stand for it.
    for (const nb::object& value : members(model_data)) {
      const State* state = entities::as_state(value);
      if (state == nullptr || find_stored(*state) != kNone) continue;
      for (const nb::object& source : members(state->parent)) add(model_data, source);
    }
    facts.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      facts[i].kind = index_.kind_at(i);
      facts[i].without_parents = empty(entry.state->parent);
      facts[i].without_children = empty(entry.state->children);
      facts[i].model_data = contains(model_data, entry.object) || contains(ancestors, entry.object);
      objects.push_back(entry.object);
    }
  }
  // Read without the lock: a statement's text is rendered by Python.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (facts[i].kind == StateKind::kData) facts[i].joined_or_returned = joined_or_returned(objects[i]);
  }
  for (std::size_t position : candidate_positions(facts, debug)) out.append(objects[position]);
  return out;
}

nb::str CodeScannerResult::create_full_lineage_graph(nb::handle graph_format) const {
  nb::list states;
  {
    Guard guard(mutex_);
    for (StateKind kind : {StateKind::kData, StateKind::kAgent, StateKind::kUnstructured}) {
      for (std::size_t position : index_.of_kind(kind)) states.append(entries_[position].object);
    }
  }
  return utils::py::create_lineage_graph_from_nodes(states, graph_format);
}

nb::list CodeScannerResult::get_shortest_path(nb::handle parent_node, nb::handle child_node) const {
  nb::list out;
  if (equal(parent_node, child_node)) {
    out.append(parent_node);
    return out;
  }
  State* parent = entities::as_state(parent_node);
  State* child = entities::as_state(child_node);
  if (parent == nullptr || child == nullptr) return out;
  Guard guard(mutex_);
  std::size_t start = find_stored(*child);
  std::size_t target = find_stored(*parent);
  if (start == kNone || target == kNone) return out;
  // The chain runs through stored data states; a link names the stored state of its key.
  // Only the links of the data states reachable from the child are read.
  LinkGraph graph;
  graph.stored = entries_.size();
  graph.nodes.resize(entries_.size());
  std::vector<bool> data(entries_.size(), false);
  for (std::size_t i = 0; i < entries_.size(); ++i) data[i] = index_.kind_at(i) == StateKind::kData;
  std::vector<bool> reached(entries_.size(), false);
  std::vector<std::size_t> frontier{start};
  if (data[start]) reached[start] = true;
  for (std::size_t k = 0; k < frontier.size() && data[start]; ++k) {
    std::size_t current = frontier[k];
    for (const nb::object& linked : members(entries_[current].state->parent)) {
      State* state = entities::as_state(linked);
      std::size_t position = state == nullptr ? LinkGraph::kOutside : find_stored(*state);
      graph.nodes[current].parents.push_back(position);
      if (position == LinkGraph::kOutside || !data[position] || reached[position]) continue;
      reached[position] = true;
      frontier.push_back(position);
    }
  }
  for (std::size_t position : shortest_parent_chain(graph, data, target, start)) out.append(entries_[position].object);
  return out;
}

}  // namespace pellar::engine::implementations::scanner::py
