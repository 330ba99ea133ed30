/*
 * Works on graphs of node numbers and flags per state, and answers with plain numbers: a prune
 * plan, a chain of states, a list of positions or a rank. The three removal passes mark the states
 * that go, fill the kept and dropped lists, and hand the marks to one shared routine that writes
 * the link edits. The graph is read and not changed. Edits name nodes by their numbers before the
 * removal, so they have to be applied while those numbers still hold.
 */
#include "engine/implementations/scanner/state_links.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace pellar::engine::implementations::scanner {
namespace {

constexpr std::size_t kOutside = LinkGraph::kOutside;

bool is_listed(std::size_t node) { return node != kOutside; }

// Plans the removal of the nodes marked in `dropped` from the links of every node that
// stays: a link to a dropped node is replaced by the nodes `replacement` appends for it.
// Each node that stays is rewritten once: the stored ones first, then the ones linked to
// a dropped node.
template <class Replacement>
std::vector<LinkEdit> unlink(const LinkGraph& graph, const std::vector<std::size_t>& kept,
                             const std::vector<bool>& dropped, const std::vector<std::size_t>& dropped_order,
                             Replacement replacement) {
  std::vector<LinkEdit> edits;
  std::vector<bool> done(graph.nodes.size(), false);
  auto fix = [&](std::size_t node) {
    // A node can be linked to several dropped ones and also be in `kept`; `done` keeps its edits
    // from being written twice.
    if (!is_listed(node) || dropped[node] || done[node]) return;
    done[node] = true;
    const LinkGraph::Node& links = graph.nodes[node];
    if (links.parents_editable) {
      std::vector<std::size_t> gained;
      for (std::size_t parent : links.parents) {
        if (!is_listed(parent) || !dropped[parent]) continue;
        edits.push_back({LinkOp::kDropParent, node, parent});
        replacement(parent, gained);
      }
      for (std::size_t parent : gained) {
        // A replacement can be the node itself, as when a merged state had another state of the
        // same loop variable for a parent; this test keeps it from becoming its own parent.
        if (!is_listed(parent) || dropped[parent] || parent == node) continue;
        edits.push_back({LinkOp::kAddParent, node, parent});
        edits.push_back({LinkOp::kAddChild, parent, node});
      }
    }
    if (links.children_editable) {
      for (std::size_t child : links.children) {
        if (is_listed(child) && dropped[child]) edits.push_back({LinkOp::kDropChild, node, child});
      }
    }
  };
  for (std::size_t node : kept) fix(node);
  // Nodes from `stored` on are not in `kept`, so they are reached here through the links of the
  // dropped states.
  for (std::size_t gone : dropped_order) {
    for (std::size_t linked : graph.nodes[gone].parents) fix(linked);
    for (std::size_t linked : graph.nodes[gone].children) fix(linked);
  }
  return edits;
}

/// Splits the stored nodes by `drop`; `dropped` is sized for every node of the graph.
void split(const LinkGraph& graph, const std::vector<bool>& drop, PrunePlan& plan, std::vector<bool>& dropped) {
  // Sized by all nodes and not just the stored ones, since links are looked up in it by node
  // number; nodes past `stored` stay false and are not dropped.
  dropped.assign(graph.nodes.size(), false);
  for (std::size_t i = 0; i < graph.stored; ++i) {
    if (i < drop.size() && drop[i]) {
      dropped[i] = true;
      plan.dropped.push_back(i);
    } else {
      plan.kept.push_back(i);
    }
  }
}

}  // namespace

PrunePlan plan_nameless_removal(const LinkGraph& graph, const std::vector<bool>& nameless) {
  PrunePlan plan;
  std::vector<bool> dropped;
  split(graph, nameless, plan, dropped);
  if (plan.dropped.empty()) return plan;
  // A link to a dropped state goes to its nearest ancestors that stay, found through
  // dropped states only.
  auto ancestors = [&](std::size_t gone, std::vector<std::size_t>& out) {
    // Skipping visited nodes ends the walk on a cycle and lists an ancestor reached over two paths
    // once. With 3 linked up to 2, 2 to 1 and 1 to 0, and 1 and 2 dropped, the walk from 2 passes
    // 1 and answers 0, so node 3 drops parent 2 and gains 0.
    std::vector<bool> visited(graph.nodes.size(), false);
    std::vector<std::size_t> stack{gone};
    while (!stack.empty()) {
      std::size_t current = stack.back();
      stack.pop_back();
      for (std::size_t parent : graph.nodes[current].parents) {
        if (!is_listed(parent) || visited[parent]) continue;
        visited[parent] = true;
        if (dropped[parent]) {
          stack.push_back(parent);
        } else {
          out.push_back(parent);
        }
      }
    }
  };
  plan.edits = unlink(graph, plan.kept, dropped, plan.dropped, ancestors);
  return plan;
}

PrunePlan plan_invalid_removal(const LinkGraph& graph, const std::vector<bool>& invalid) {
  PrunePlan plan;
  std::vector<bool> dropped;
  split(graph, invalid, plan, dropped);
  if (plan.dropped.empty()) return plan;
  // The replacement appends nothing, so the plan holds drops alone.
  plan.edits = unlink(graph, plan.kept, dropped, plan.dropped, [](std::size_t, std::vector<std::size_t>&) {});
  return plan;
}

PrunePlan plan_loop_variable_merge(const LinkGraph& graph, const std::vector<NamedAt>& states,
                                   std::vector<LoopVariable> variables) {
  PrunePlan plan;
  // A fixed order of the variables, so the kept states' order at the end of the store
  // does not depend on the order the variables came in.
  std::stable_sort(variables.begin(), variables.end(), [](const LoopVariable& a, const LoopVariable& b) {
    return std::tie(a.line, a.name) < std::tie(b.line, b.name);
  });
  constexpr std::size_t kNone = StateIndex::npos;
  // Each state gets the first matching variable in sorted order, so the second copy of a repeated
  // variable owns nothing and its mask stays empty.
  std::vector<std::size_t> owner(graph.stored, kNone);
  for (std::size_t i = 0; i < graph.stored && i < states.size(); ++i) {
    const NamedAt& state = states[i];
    if (!state.named || !state.has_line) continue;
    for (std::size_t v = 0; v < variables.size(); ++v) {
      if (state.name == variables[v].name && state.line == variables[v].line) {
        owner[i] = v;
        break;
      }
    }
  }
  std::vector<std::size_t> mask(variables.size(), kNone);
  std::vector<bool> dropped(graph.nodes.size(), false);
  std::unordered_map<std::size_t, std::size_t> mask_of_dropped;
  for (std::size_t i = 0; i < graph.stored; ++i) {
    if (owner[i] == kNone) continue;
    if (mask[owner[i]] == kNone) {
      mask[owner[i]] = i;
    } else {
      dropped[i] = true;
      plan.dropped.push_back(i);
      mask_of_dropped.emplace(i, mask[owner[i]]);
    }
  }
  // With five states owned by none, b, a, b and none, and a sorted before b, the kept order is 0,
  // 4, 2, 1, and state 3 gives way to 1.
  for (std::size_t i = 0; i < graph.stored; ++i) {
    if (owner[i] == kNone) plan.kept.push_back(i);
  }
  for (std::size_t position : mask) {
    if (position != kNone) plan.kept.push_back(position);
  }
  // A plan without drops can still reorder the store, so an empty `dropped` does not mean there is
  // nothing to do.
  if (!plan.dropped.empty()) {
    plan.edits = unlink(graph, plan.kept, dropped, plan.dropped, [&](std::size_t gone, std::vector<std::size_t>& out) {
      out.push_back(mask_of_dropped.at(gone));
    });
  }
  return plan;
}

std::vector<std::size_t> shortest_parent_chain(const LinkGraph& graph, const std::vector<bool>& eligible,
                                               std::size_t parent, std::size_t child) {
  auto usable = [&](std::size_t node) { return node < graph.stored && node < eligible.size() && eligible[node]; };
  if (!usable(parent) || !usable(child)) return {};
  // Every link weighs one, so a breadth-first walk from the child up its parent links
  // reaches each state first over a shortest chain.
  std::unordered_map<std::size_t, std::size_t> previous{{child, kOutside}};
  std::deque<std::size_t> queue{child};
  // `previous` is both the visited set and the way back; the child's kOutside entry ends the
  // trace. When parent and child are the same state, the loop does not run and the chain is that
  // one state.
  while (!queue.empty() && previous.count(parent) == 0) {
    std::size_t current = queue.front();
    queue.pop_front();
    for (std::size_t linked : graph.nodes[current].parents) {
      if (!usable(linked) || previous.count(linked) != 0) continue;
      previous.emplace(linked, current);
      queue.push_back(linked);
    }
  }
  if (previous.count(parent) == 0) return {};
  std::vector<std::size_t> chain;
  // The trace runs from the parent to the child and is then turned round: child 5 linked to 3, and
  // 3 to 1, gives 1, 3, 5 and then 5, 3, 1.
  for (std::size_t at = parent; at != kOutside; at = previous.at(at)) chain.push_back(at);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

bool calls_table_combination(std::string_view statement) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (std::string_view name : {std::string_view("merge"), std::string_view("concat"), std::string_view("join")}) {
    for (std::size_t at = statement.find(name); at != std::string_view::npos; at = statement.find(name, at + 1)) {
      // The name has to start a word and be followed by a parenthesis: `unmerge(x)` fails here,
      // and `merge_keys = 1` fails below because an underscore follows the name.
      if (at > 0 && word(statement[at - 1])) continue;
      std::size_t next = at + name.size();
      while (next < statement.size() && (statement[next] == ' ' || statement[next] == '\t')) ++next;
      if (next < statement.size() && statement[next] == '(') return true;
    }
  }
  return false;
}

std::vector<std::size_t> labels_source_positions(const std::vector<std::string>& labels,
                                                 const std::vector<std::vector<std::string>>& parents) {
  std::vector<std::size_t> out;
  // `all_of` over no labels is true, so without this return every parent would be listed.
  if (labels.empty()) return out;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    const std::vector<std::string>& columns = parents[i];
    if (std::all_of(labels.begin(), labels.end(), [&](const std::string& label) {
          return std::find(columns.begin(), columns.end(), label) != columns.end();
        })) {
      out.push_back(i);
    }
  }
  return out;
}

std::vector<std::size_t> candidate_positions(const std::vector<CandidateFacts>& states, bool debug) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const CandidateFacts& state = states[i];
    if (state.kind == StateKind::kModel || (!debug && state.without_parents) || state.without_children ||
        state.model_data || state.joined_or_returned) {
      out.push_back(i);
    }
  }
  return out;
}

int validation_labels_rank(const LabelCandidate& candidate) {
  if (!candidate.single_feature || !candidate.same_rows || candidate.other_rows || candidate.model_input ||
      candidate.other_column || candidate.fitted_labels_of_other_rows)
    return -1;
  // A named column of the same length inside a helper function (a score the helper computed
  // on its own table) is no label of data scored outside it; one beside the validation data is.
  return 8 * static_cast<int>(candidate.fitted_column || candidate.same_row_labels) +
         4 * static_cast<int>(candidate.named && candidate.same_scope) + 2 * static_cast<int>(candidate.named) +
         static_cast<int>(candidate.made_beside);
}

std::size_t validation_labels_choice(const std::vector<LabelCandidate>& candidates, bool& nameless) {
  std::size_t chosen = StateIndex::npos;
  // Starting at -1 with a strict comparison leaves out candidates that cannot be the labels and
  // keeps the earliest of equal ranks.
  int best = -1;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const int rank = validation_labels_rank(candidates[i]);
    if (rank > best) {
      best = rank;
      chosen = i;
    }
  }
  nameless = chosen != StateIndex::npos && !candidates[chosen].named;
  return chosen;
}

std::size_t late_labels_choice(const std::vector<LabelCandidate>& candidates, bool& nameless) {
  // The copy has the same length and order, so a position chosen in it holds for `candidates` too.
  // Clearing `single_feature` is enough to take a candidate out, since its rank is then -1.
  std::vector<LabelCandidate> fitted = candidates;
  for (LabelCandidate& candidate : fitted) {
    const bool predictions = candidate.array && candidate.made_beside;
    candidate.single_feature = candidate.single_feature && candidate.fitted_column && !predictions;
  }
  return validation_labels_choice(fitted, nameless);
}

std::size_t source_table_choice(const std::vector<SourceCandidate>& candidates) {
  // Counts down so that the last match wins; testing before the decrement stops the loop at 0,
  // also for an empty list.
  for (std::size_t i = candidates.size(); i-- > 0;) {
    const SourceCandidate& candidate = candidates[i];
    if (candidate.named && candidate.same_rows && candidate.holds_columns) return i;
  }
  return StateIndex::npos;
}

}  // namespace pellar::engine::implementations::scanner
