#include "engine/implementations/scanner/py/code_scanner_result.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/implementations/scanner/py/code_scanner_result_internal.hpp"
#include "engine/utils/py/lineage_utils.hpp"

// The scan result's read side after the scan: the states worth testing, the full lineage
// graph and the shortest chain of parent links between two data states.
namespace pellar::engine::implementations::scanner::py {

using namespace result_internal;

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
  }
  nb::list out;
  Guard guard(mutex_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    bool keep = entry.kind == StateKind::kModel || (!debug && empty(entry.state->parent)) ||
                empty(entry.state->children) || contains(model_data, entry.object) || contains(ancestors, entry.object);
    if (keep) out.append(entry.object);
  }
  return out;
}

nb::str CodeScannerResult::create_full_lineage_graph(nb::handle graph_format) const {
  nb::list states;
  {
    Guard guard(mutex_);
    for (StateKind kind : {StateKind::kData, StateKind::kAgent, StateKind::kUnstructured}) {
      for (std::size_t position : by_kind_[index_of(kind)]) states.append(entries_[position].object);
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
  auto data_position = [&](const State& state) {
    std::size_t position = find_stored(state);
    return position != kNone && entries_[position].kind == StateKind::kData ? position : kNone;
  };
  std::size_t start = data_position(*child);
  std::size_t target = data_position(*parent);
  if (start == kNone || target == kNone) return out;
  // Every link weighs one, so a breadth-first walk from the child up its parent links
  // reaches each state first over a shortest chain; the first chain found is kept.
  std::unordered_map<std::size_t, std::size_t> previous{{start, kNone}};
  std::deque<std::size_t> queue{start};
  while (!queue.empty() && previous.count(target) == 0) {
    std::size_t current = queue.front();
    queue.pop_front();
    for (const nb::object& linked : members(entries_[current].state->parent)) {
      State* state = entities::as_state(linked);
      if (state == nullptr) continue;
      std::size_t position = data_position(*state);
      if (position == kNone || previous.count(position) != 0) continue;
      previous.emplace(position, current);
      queue.push_back(position);
    }
  }
  if (previous.count(target) == 0) return out;
  std::vector<std::size_t> chain;
  for (std::size_t at = target; at != kNone; at = previous.at(at)) chain.push_back(at);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out.append(entries_[*it].object);
  return out;
}

}  // namespace pellar::engine::implementations::scanner::py
