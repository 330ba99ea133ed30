/*
 * Turns the entries of one run into the contexts where issues were last seen, and into the
 * sentences that report them. The terminal and lineage walks return context ids, or the id that
 * stopped them; the interpret functions return text. Everything is joined by index without bounds
 * checks: an entry holds a context id, a context holds parent ids, and features and names index
 * the run's values, so all ids must come from the same run. Nothing here changes the run.
 */
#include "engine/entities/results/rca_walks.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "common/errors.hpp"

namespace pellar::engine::entities::results {
namespace {

using Ids = std::vector<std::size_t>;

bool contains(const Ids& ids, std::size_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

/// The ids once each, as a set compares them.
std::set<std::size_t> as_set(const Ids& ids) { return {ids.begin(), ids.end()}; }

/// The ids once each, in the order first met.
Ids distinct(const Ids& ids) {
  // The linear search keeps first-met order, which a set would lose: {3, 1, 3} gives {3, 1}, while
  // as_set gives {1, 3}.
  Ids out;
  for (std::size_t id : ids) {
    if (!contains(out, id)) out.push_back(id);
  }
  return out;
}

std::vector<ValueText> texts_of(const RcaRun& run, const Ids& ids) {
  std::vector<ValueText> out;
  out.reserve(ids.size());
  for (std::size_t id : ids) out.push_back(run.values[id]);
  return out;
}

/// Per context: the index of its first (or last) entry.
std::vector<std::optional<std::size_t>> entry_of_context(const RcaRun& run, bool last) {
  std::vector<std::optional<std::size_t>> out(run.contexts.size());
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    std::optional<std::size_t>& slot = out[run.entries[i].context];
    // For entries of contexts 0, 1, 0, context 0 gets index 2 when `last` is set and index 0
    // otherwise. A context without entries keeps an empty slot, which the walks report as a
    // missing parent.
    if (last || !slot) slot = i;
  }
  return out;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

// From `start`, moves to the parent (tried in the order of their texts) of the first entry
// that `qualifies`, until no parent qualifies or a context is met again.
template <typename Qualifies>
std::size_t walk_up(const RcaRun& run, std::size_t start, Qualifies qualifies) {
  std::vector<bool> visited(run.contexts.size(), false);
  visited[start] = true;
  std::size_t current = start;
  while (true) {
    // A copy, since the run is const and its parent order must stay as recorded.
    Ids parents = run.contexts[current].parents;
    std::stable_sort(parents.begin(), parents.end(),
                     [&](std::size_t a, std::size_t b) { return run.contexts[a].text < run.contexts[b].text; });
    std::optional<std::size_t> next;
    for (std::size_t parent : parents) {
      for (const RcaEntry& entry : run.entries) {
        // One qualifying entry of the parent is enough, whichever of its entries it is. The start
        // context itself is never tested.
        if (entry.context == parent && qualifies(entry)) {
          next = parent;
          break;
        }
      }
      if (next) break;
    }
    // Only the first qualifying parent counts: if it was visited already, the walk ends here
    // without trying the others. Each step marks a new context, so a loop of parents cannot run
    // forever.
    if (!next || visited[*next]) return current;
    visited[*next] = true;
    current = *next;
  }
}

}  // namespace

std::string set_form(std::vector<ValueText> members) {
  if (members.empty()) return "set()";
  // Sorted by text but printed by repr, so the order follows what `str` gives, not the quotes. The
  // list is taken by value, which leaves the caller's order alone.
  std::stable_sort(members.begin(), members.end(),
                   [](const ValueText& a, const ValueText& b) { return a.text < b.text; });
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) text += (i > 0 ? ", " : "") + members[i].repr;
  return text + "}";
}

std::string joined_names(std::vector<ValueText> members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const ValueText& a, const ValueText& b) { return a.text < b.text; });
  std::string text;
  // The separator depends on the text so far, not on the position. Empty texts sort first and so
  // leave no trace: "" and "a" give "a".
  for (const ValueText& member : members) text += (text.empty() ? "" : ", ") + member.text;
  return text;
}

namespace {

// "line 10", or "line 10 of /path/helpers.py" for a state of a user's module.
std::string line_of(const DescribedState& state) {
  return state.file.empty() ? state.line : state.line + " of " + state.file;
}

}  // namespace

std::string describe_context(const ContextStates& states, const std::string& prefix) {
  std::vector<std::string> lines;
  if (states.model) {
    lines.push_back(prefix + "Model with variable names \"" + set_form(states.model->names) + "\" (created on line " +
                    line_of(*states.model) + ")");
  }
  if (states.dataset) {
    // The prefix appears once, on whichever line comes first: the dataset line carries it only
    // when there is no model line.
    std::string line = (lines.empty() ? prefix : std::string()) + "Dataset with variable names \"" +
                       joined_names(states.dataset->names) + "\" (created on line " + line_of(*states.dataset) + ")";
    // A comparison is described only beside a dataset, and only this form ends with a full stop.
    if (states.comparison) {
      line += " compared with Dataset with variable names \"" + joined_names(states.comparison->names) +
              "\" (created on line " + line_of(*states.comparison) + ").";
    }
    lines.push_back(std::move(line));
  }
  return joined_lines(lines);
}

TerminalWalk terminal_contexts(const RcaRun& run) {
  const auto result_of = entry_of_context(run, true);
  // Contexts in the order they were first recorded, each with its last result.
  Ids order;
  {
    std::vector<bool> seen(run.contexts.size(), false);
    for (const RcaEntry& entry : run.entries) {
      if (!seen[entry.context]) order.push_back(entry.context);
      seen[entry.context] = true;
    }
  }
  TerminalWalk walk;
  for (std::size_t context : order) {
    // Each context in `order` was taken from an entry, so its slot is filled.
    const std::size_t index = *result_of[context];
    const RcaEntry& result = run.entries[index];
    // Tested before the issue count, so a result without tables ends the walk even when it counts
    // no issues. What was found so far is dropped.
    if (!result.has_tables) return TerminalWalk{{}, std::nullopt, index};
    if (result.issues == 0) continue;
    const Ids& parents = run.contexts[context].parents;
    if (parents.empty()) {
      walk.found.push_back(
          {context, index, result.features.empty() ? TerminalFeatures::kBase : TerminalFeatures::kAll, {}});
      continue;
    }
    std::set<std::size_t> parent_features;
    std::size_t max_parent_issues = 0;
    for (std::size_t parent : parents) {
      // Parents are looked up only for contexts with issues, so a missing parent of a context
      // without issues does not stop the walk.
      if (!result_of[parent]) return TerminalWalk{{}, parent, std::nullopt};
      const RcaEntry& parent_result = run.entries[*result_of[parent]];
      max_parent_issues = std::max(max_parent_issues, parent_result.issues);
      // Features of a parent without issues hide nothing, since the issues were not seen there.
      if (parent_result.issues > 0)
        parent_features.insert(parent_result.features.begin(), parent_result.features.end());
    }
    if (result.features.empty()) {
      // The comparison is strict and against the worst parent: 3 issues over parents with 1 and 2
      // are reported, 3 over a parent with 3 are not.
      if (max_parent_issues < result.issues) walk.found.push_back({context, index, TerminalFeatures::kBase, {}});
      continue;
    }
    Ids own;
    for (std::size_t feature : result.features) {
      if (!parent_features.contains(feature)) own.push_back(feature);
    }
    // With features {4, 7} and a parent with issues naming 4, the context is reported for {7}. If
    // parents with issues cover all its features, it is left out.
    if (!own.empty()) walk.found.push_back({context, index, TerminalFeatures::kOwn, std::move(own)});
  }
  return walk;
}

LineageWalk lineage_contexts(const RcaRun& run) {
  const auto result_of = entry_of_context(run, false);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // (context, entry)
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    const RcaEntry& entry = run.entries[i];
    // A childless context recorded twice with issues is stacked twice; `walked` drops the second.
    if (entry.issues > 0 && !run.contexts[entry.context].has_child) stack.emplace_back(entry.context, i);
  }
  // A context reached again, along another path or a loop, adds nothing new.
  std::vector<bool> walked(run.contexts.size(), false);
  LineageWalk walk;
  while (!stack.empty()) {
    // The pair is copied, because pop_back ends the life of the element it came from.
    const auto [context, index] = stack.back();
    stack.pop_back();
    // Parents are stacked untested and judged here: one whose first entry has no issues ends its
    // path, and its own parents are not reached through it.
    if (run.entries[index].issues == 0 || walked[context]) continue;
    walked[context] = true;
    walk.contexts.push_back(context);
    for (std::size_t parent : run.contexts[context].parents) {
      if (!result_of[parent]) return LineageWalk{{}, parent};
      // The last parent pushed is walked first: for parents {2, 5}, context 5 and the ancestors it
      // leads to come before 2.
      stack.emplace_back(parent, *result_of[parent]);
    }
  }
  return walk;
}

std::string interpret_features(const RcaRun& run) {
  Ids all_features;
  for (const RcaEntry& entry : run.entries) {
    if (entry.has_tables) all_features.insert(all_features.end(), entry.features.begin(), entry.features.end());
  }
  // Features with equal texts, such as the number 1 and the string '1', stay separate ids; the
  // stable sort then keeps them in first-met order.
  all_features = distinct(all_features);
  std::stable_sort(all_features.begin(), all_features.end(),
                   [&](std::size_t a, std::size_t b) { return run.values[a].text < run.values[b].text; });
  std::vector<std::string> lines;
  for (std::size_t feature : all_features) {
    auto names_feature = [&](const RcaEntry& entry) {
      return entry.has_tables && entry.issues_table && contains(entry.features, feature);
    };
    auto start = std::find_if(run.entries.begin(), run.entries.end(), names_feature);
    // A feature listed only by results whose issues are no table gets no line.
    if (start == run.entries.end()) continue;
    // The sentence needs the issue names of this entry. The exception abandons the whole text,
    // lines of earlier features included.
    if (!start->named) throw common::NotFound("name");
    // The start entry may count zero issues, but each parent moved to must have some. The issue
    // names printed are those of the start, not of the root.
    const std::size_t root =
        walk_up(run, start->context, [&](const RcaEntry& entry) { return names_feature(entry) && entry.issues > 0; });
    lines.push_back("Root cause of issue " + set_form(texts_of(run, start->names)) + " for feature \"" +
                    run.values[feature].text + "\" is at " + run.contexts[root].description);
  }
  return joined_lines(lines);
}

std::string interpret_base_feature_set(const RcaRun& run) {
  if (run.entries.empty()) return "";
  // Distinct base-feature lists, by members and order, in order of first appearance.
  std::vector<Ids> lists;
  for (const RcaEntry& entry : run.entries) {
    const Ids& features = run.contexts[entry.context].base_features;
    // Compared as sequences, so {1, 2} and {2, 1} are two lists here, while `same_features` below
    // compares them as sets.
    if (!features.empty() && std::find(lists.begin(), lists.end(), features) == lists.end()) lists.push_back(features);
  }
  std::vector<std::string> lines;
  for (const Ids& list : lists) {
    const std::set<std::size_t> feature_set = as_set(list);
    auto same_features = [&](std::size_t context) {
      return as_set(run.contexts[context].base_features) == feature_set;
    };
    auto start = std::find_if(run.entries.begin(), run.entries.end(),
                              [&](const RcaEntry& entry) { return same_features(entry.context) && entry.has_tables; });
    if (start == run.entries.end()) continue;
    const std::set<std::size_t> issue_set = as_set(start->names);
    // A parent qualifies only with the same feature set and exactly the same issue names; how many
    // issues it counts plays no part.
    const std::size_t root = walk_up(run, start->context, [&](const RcaEntry& entry) {
      return entry.has_tables && same_features(entry.context) && as_set(entry.names) == issue_set;
    });
    lines.push_back("Root cause(s) of issues " + set_form(texts_of(run, start->names)) + " for feature set " +
                    set_form(texts_of(run, distinct(list))) + " found at: " + run.contexts[root].description);
  }
  return joined_lines(lines);
}

std::string interpret(const RcaRun& run) {
  std::string tested;
  bool first = true;
  for (const RcaEntry& entry : run.entries) {
    if (!entry.has_tables) continue;
    tested += (first ? "" : "\n") + std::string("Tested : ") + run.contexts[entry.context].description;
    first = false;
  }
  const std::string features = interpret_features(run);
  const std::string feature_sets = interpret_base_feature_set(run);
  std::string causes = features;
  // The newline goes in only between two non-empty halves. With nothing tested and no causes, the
  // result is still " \n\n".
  if (!features.empty() && !feature_sets.empty()) causes += "\n";
  return tested + " \n\n" + causes + feature_sets;
}

}  // namespace pellar::engine::entities::results
