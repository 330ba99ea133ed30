// The interpretation of an RCA run for people: what was tested, where each feature's
// issues were last seen upstream, and where each set of base features found its root cause.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/entities/rca_config/py/pellar_dataset.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"
#include "engine/entities/results/py/rca_results.hpp"

namespace pellar::engine::entities::results::py {
namespace {

using rca_config::py::has_rows;

using common::py::text_of;

// Members sorted by their text, so that the same run always reads the same.
std::vector<nb::object> sorted_members(nb::handle collection) {
  // Each member is held by its own reference, so the vector stays valid once the iteration over
  // the collection has ended.
  std::vector<nb::object> members;
  for (nb::handle item : collection) members.push_back(nb::borrow(item));
  // The order is that of the texts, not of the values: "10" comes before "9". Members with equal
  // text keep the order in which the collection yielded them.
  std::stable_sort(members.begin(), members.end(),
                   [](const nb::object& a, const nb::object& b) { return text_of(a) < text_of(b); });
  return members;
}

// An absent model or dataset reference passes through as None, so callers have one check to make
// on the state and none on the reference.
nb::object state_of(nb::handle reference) {
  if (reference.is_none()) return nb::none();
  return reference.attr("state");
}

bool has_tables(nb::handle result) { return !result.attr("result").is_none(); }

// Needs a result for which `has_tables` holds, since None cannot be indexed. The element itself
// may still be something other than a table, which is why callers test it with `is_table`.
nb::object issues_table(nb::handle result) { return result.attr("result")[1]; }

bool has_column(nb::handle table, const char* column) {
  return PySequence_Contains(table.attr("columns").ptr(), nb::str(column).ptr()) == 1;
}

// A result without an issues table, or whose table has no "name" column, gives the empty set and
// no error. Two such results therefore compare equal in the walk over base features.
nb::object issue_names(nb::handle result) {
  nb::object issues = issues_table(result);
  if (!is_table(issues) || !has_column(issues, "name")) return nb::set();
  return entities::py::new_set(issues["name"]);
}

// The parent of `context` that the walk moves to: the context of the first entry that
// `qualifies`, trying parents in a fixed order; None when no parent qualifies.
template <typename Qualifies>
nb::object next_context(const nb::dict& results, nb::handle context, Qualifies qualifies) {
  // The parents' text order decides before the order of the results does: with parents A and B
  // both qualifying, A is taken even if B's entry was recorded first. A parent recorded under
  // several node labels needs just one entry that qualifies.
  for (const nb::object& parent : sorted_members(context.attr("parent_contexts"))) {
    for (auto [key, result] : results) {
      if (key[1].equal(parent) && qualifies(parent, result)) return nb::borrow(key[1]);
    }
  }
  return nb::none();
}

// Follows `next_context` upwards from `start`; a context met again ends the walk.
template <typename Qualifies>
nb::object walk_up(const nb::dict& results, nb::object start, Qualifies qualifies) {
  // The start counts as visited from the outset, so a cycle back to it ends the walk too. Contexts
  // must be hashable for this.
  nb::set visited;
  visited.add(start);
  nb::object current = start;
  while (true) {
    nb::object next = next_context(results, current, qualifies);
    // The answer is the last context reached before the walk stopped, and the start itself when no
    // parent qualifies. For A -> B -> A, starting at A, it is B. The walk does not go back to try
    // another parent.
    if (next.is_none() || visited.contains(next)) return current;
    visited.add(next);
    current = next;
  }
}

}  // namespace

// Going through a Python set first drops duplicates: ['b', 'a', 'b'] is written as {'a', 'b'}.
// Sorting uses the members' text, writing uses their repr, hence the quotes.
std::string set_form(nb::handle collection) {
  std::vector<nb::object> members = sorted_members(entities::py::new_set(collection));
  // Braces with nothing between them would read as an empty dict in Python.
  if (members.empty()) return "set()";
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text += ", ";
    text += nb::cast<std::string>(nb::repr(members[i]));
  }
  return text + "}";
}

std::string joined_names(nb::handle state) {
  std::string text;
  // The names are not passed through a set here, so a repeated name is written twice, and they
  // carry no quotes.
  for (const nb::object& name : sorted_members(state.attr("names"))) text += (text.empty() ? "" : ", ") + text_of(name);
  return text;
}

// Needs a triple, not None. A table without a "feature" column answers false, so the column lookup
// below cannot fail for a missing name.
bool feature_in_result(nb::handle afeature, nb::handle testresult) {
  nb::object issues = testresult[1];
  if (!is_table(issues) || !has_column(issues, "feature")) return false;
  nb::object column = issues["feature"];
  int found = PyObject_IsTrue(column.attr("__eq__")(afeature).attr("any")().ptr());  // a NumPy boolean
  if (found < 0) throw nb::python_error();
  return found == 1;
}

// Gives at most two lines joined by a newline, with no newline at the end. The comparison dataset
// is mentioned only as part of the dataset line, so it is left out when the base state does not
// pass `has_rows`.
std::string interpret_context(nb::handle context, const std::string& prefix) {
  nb::object model_state = state_of(context.attr("model"));
  nb::object base_state = state_of(context.attr("dataset"));
  nb::object comparison_state = state_of(context.attr("comparison_dataset"));
  std::vector<std::string> lines;
  if (!model_state.is_none()) {
    lines.push_back(prefix + "Model with variable names \"" + set_form(model_state.attr("names")) +
                    "\" (created on line " + text_of(model_state.attr("line_no")) + ")");
  }
  if (has_rows(base_state)) {
    // The prefix belongs to the first line written: the dataset line gets it only when there is no
    // model line above.
    std::string line = (lines.empty() ? prefix : std::string()) + "Dataset with variable names \"" +
                       joined_names(base_state) + "\" (created on line " + text_of(base_state.attr("line_no")) + ")";
    if (has_rows(comparison_state)) {
      line += " compared with Dataset with variable names \"" + joined_names(comparison_state) +
              "\" (created on line " + text_of(comparison_state.attr("line_no")) + ").";
    }
    lines.push_back(line);
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

// Writes one "Tested" line per entry with tables, so a context recorded under two node labels is
// listed twice. The causes follow after a blank line.
std::string RCAResults::interpret() const {
  std::string tested;
  bool first = true;
  for (auto [key, result] : results) {
    if (!has_tables(result)) continue;
    tested += (first ? "" : "\n") + std::string("Tested : ") + interpret_context(key[1], "");
    first = false;
  }
  std::string features = interpret_features();
  std::string feature_sets = interpret_base_feature_set();
  std::string causes = features;
  // The newline is added only between two texts that both have content, so neither part leaves an
  // empty line behind.
  if (!features.empty() && !feature_sets.empty()) causes += "\n";
  causes += feature_sets;
  return tested + " \n\n" + causes;
}

// Collects the features of all results with tables, then takes them in text order. For each one it
// finds a starting entry and walks up through the parents that still show the feature.
std::string RCAResults::interpret_features() const {
  nb::set all_features;
  for (auto [key, result] : results) {
    if (!has_tables(result)) continue;
    for (nb::handle feature : nb::cast<const EntityTestResult&>(result).get_results_features())
      all_features.add(feature);
  }
  std::vector<std::string> lines;
  for (const nb::object& feature : sorted_members(all_features)) {
    nb::object start;
    nb::object start_issues;
    for (auto [key, result] : results) {
      if (!has_tables(result) || !is_table(issues_table(result))) continue;
      // The first entry in recorded order whose issues table names the feature is the start; its
      // table also supplies the issue names for the line.
      if (feature_in_result(feature, result.attr("result"))) {
        start = nb::borrow(key[1]);
        start_issues = issues_table(result);
        break;
      }
    }
    // A feature that no issues table names has no start and gets no line.
    if (!start.is_valid()) continue;
    // A parent qualifies through an entry whose own issues table names the same feature, so the
    // walk stops at the last context where the feature was still seen.
    nb::object current = walk_up(results, start, [&](nb::handle, nb::handle result) {
      if (!has_tables(result)) return false;
      nb::object issues = issues_table(result);
      return is_table(issues) && nb::len(issues) > 0 && feature_in_result(feature, result.attr("result"));
    });
    lines.push_back("Root cause of issue " + set_form(start_issues["name"].attr("unique")()) + " for feature \"" +
                    text_of(feature) + "\" is at " + interpret_context(current, ""));
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

std::string RCAResults::interpret_base_feature_set() const {
  if (nb::len(results) == 0) return "";
  // Distinct base-feature lists, by names and order, in order of first appearance.
  std::vector<nb::object> lists;
  for (auto [key, result] : results) {
    nb::object features = entities::py::new_list(key[1].attr("base_features"));
    // Contexts without base features form no group and get no line.
    if (nb::len(features) == 0) continue;
    // List equality respects order, so ['a', 'b'] and ['b', 'a'] are kept as two lists, while the
    // searches below compare them as sets.
    bool seen = std::any_of(lists.begin(), lists.end(), [&](const nb::object& l) { return l.equal(features); });
    if (!seen) lists.push_back(features);
  }
  std::vector<std::string> lines;
  for (const nb::object& list : lists) {
    nb::set feature_set = entities::py::new_set(list);
    nb::object start;
    nb::object issue_set;
    for (auto [key, result] : results) {
      if (entities::py::new_set(key[1].attr("base_features")).equal(feature_set) && has_tables(result)) {
        start = nb::borrow(key[1]);
        issue_set = issue_names(result);
        break;
      }
    }
    // A group whose entries all lack tables has no start and is left out.
    if (!start.is_valid()) continue;
    // A step up needs the same base features and exactly the same issue names. With {'x', 'y'} at
    // the start, a parent showing only {'x'} ends the walk.
    nb::object current = walk_up(results, start, [&](nb::handle parent, nb::handle result) {
      return has_tables(result) && entities::py::new_set(parent.attr("base_features")).equal(feature_set) &&
             issue_names(result).equal(issue_set);
    });
    lines.push_back("Root cause(s) of issues " + set_form(issue_set) + " for feature set " + set_form(feature_set) +
                    " found at: " + interpret_context(current, ""));
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

}  // namespace pellar::engine::entities::results::py
