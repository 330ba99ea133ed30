#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/detected_ids.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {
namespace {

// The columns a drift test compares: numbers, and dates and times, which the drift measures
// compare as the numbers of their nanoseconds. A column whose values identify the rows (a key
// distinct in every row) is left out: the test's dataset takes it as an id column, not as a
// feature, so a test that named it could not run.
nb::list drift_features_of(nb::handle view) {
  nb::list kinds;
  for (const char* kind : {"number", "datetime", "datetimetz"}) kinds.append(kind);
  nb::object columns = view.attr("select_dtypes")(nb::arg("include") = kinds);
  nb::list names = common::py::as_list(columns.attr("columns").attr("tolist")());
  nb::object by_position = columns.attr("iloc");
  nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
  nb::list features;
  for (std::size_t i = 0; i < names.size(); ++i) {
    nb::object column = by_position[nb::make_tuple(all_rows, nb::int_(i))];
    if (!core::datasets::py::identifies_rows(column)) features.append(names[i]);
  }
  return features;
}

// The truth and the number of what pandas answers (NumPy's scalars among them).
bool truth(nb::handle value) {
  const int answer = PyObject_IsTrue(value.ptr());
  if (answer < 0) throw nb::python_error();
  return answer == 1;
}

double number(nb::handle value) {
  const double answer = PyFloat_AsDouble(value.ptr());
  if (answer == -1.0 && PyErr_Occurred()) throw nb::python_error();
  return answer;
}

// The drift features of the states met in one call, each state's data read once; a state
// whose data cannot be read holds none.
class DriftFeatures {
 public:
  explicit DriftFeatures(nb::handle logger) : logger_(logger) {}

  const nb::set& of(nb::handle state) { return read(state).second; }

  /// The same features in the state's column order.
  const nb::list& in_order(nb::handle state) { return read(state).first; }

  /// The state's whole table as the features were read from, when it could be read and is not
  /// lazy.
  nb::handle view(nb::handle state) {
    read(state);
    auto found = views_.find(state.ptr());
    return found == views_.end() ? nb::handle() : nb::handle(found->second);
  }

  /// The state's whole table as `view`, read for the comparisons with its ancestors (null when
  /// it has no such view).
  FrameColumns* labelled(nb::handle state) {
    nb::handle whole = view(state);
    return whole.is_valid() ? &labelled_.of(state, whole) : nullptr;
  }

 private:
  const std::pair<nb::list, nb::set>& read(nb::handle state) {
    auto found = cache_.find(state.ptr());
    if (found != cache_.end()) return found->second;
    nb::list ordered;
    if (is_data_state(state)) {
      if (std::optional<nb::object> view = read_table_view(state, logger_)) {
        ordered = drift_features_of(*view);
        // A lazy table is read as a sample of its rows, whose dates span less than its own.
        if (!truth(state.attr("is_lazy"))) views_.emplace(state.ptr(), std::move(*view));
      }
    }
    keep_.push_back(nb::borrow(state));
    return cache_.emplace(state.ptr(), std::make_pair(ordered, entities::py::new_set(ordered))).first->second;
  }

  nb::handle logger_;
  std::vector<nb::object> keep_;
  std::unordered_map<PyObject*, std::pair<nb::list, nb::set>> cache_;
  std::unordered_map<PyObject*, nb::object> views_;
  LabelledTables labelled_;
};

/// The share of an ancestor's dated rows that may lie outside the span of a table's dates for
/// that table still to sample every date: a random quarter of a few thousand rows misses a
/// handful of the extreme instants, a time-based split leaves out a part of the calendar.
constexpr double kWindowCutShare = 0.01;

/// Whether the table's date-time column `name` spans a window inside the ancestor's dates that
/// leaves out more than `kWindowCutShare` of the ancestor's dated rows: the table's rows were cut
/// from the ancestor's by their dates (train before a day, test after it, the months whose label
/// is known), and its dates differ from the ancestor's by construction.
bool cut_as_window(nb::handle view, nb::handle ancestor_view, nb::handle name) {
  try {
    nb::object own = view[name];
    nb::object theirs = ancestor_view[name];
    if (nb::cast<std::string>(own.attr("dtype").attr("kind")) != "M" ||
        nb::cast<std::string>(theirs.attr("dtype").attr("kind")) != "M") {
      return false;
    }
    if (!truth(own.attr("notna")().attr("any")())) return false;
    nb::object low = own.attr("min")();
    nb::object high = own.attr("max")();
    if (truth(low.attr("__lt__")(theirs.attr("min")())) || truth(high.attr("__gt__")(theirs.attr("max")()))) {
      return false;
    }
    const auto outside = number(theirs.attr("lt")(low).attr("__or__")(theirs.attr("gt")(high)).attr("sum")());
    const auto dated = number(theirs.attr("notna")().attr("sum")());
    return outside > kWindowCutShare * dated;
  } catch (nb::python_error&) {
    // Dates of other zones or kinds do not compare: the column is compared as it is.
    return false;
  }
}

/// Whether the drift tests read the table's column `name` as categories (a missing cell among
/// them).
bool read_as_categories(nb::handle view, nb::handle name) {
  nb::list names;
  names.append(name);
  return nb::len(entities::scanner::py::categorical_features_of(view, names)) == 1;
}

/// Whether the table's column `name` holds no missing cell (false where it cannot be read).
bool whole_column(nb::handle view, nb::handle name) {
  if (!view.is_valid()) return false;
  try {
    return !truth(view[name].attr("isna")().attr("any")());
  } catch (nb::python_error&) {
    return false;
  }
}

bool listed(const nb::list& names, nb::handle name) {
  const int found = PySequence_Contains(names.ptr(), name.ptr());
  if (found < 0) throw nb::python_error();
  return found == 1;
}

bool holds_any(const nb::set& features, const nb::set& sought) {
  for (nb::handle name : sought) {
    if (features.contains(name)) return true;
  }
  return false;
}

/// How many times a child's rows may outnumber a parent's for the parent still to be a sample
/// of the child's population: beyond it the child repeats the parent's rows (a merge repeats a
/// table of three plans once per customer), and the parent's values are no distribution the
/// child's could drift from.
constexpr Py_ssize_t kRepeatedParentRatio = 10;

Py_ssize_t rows_of(nb::handle state) {
  const Py_ssize_t rows = PyObject_Length(state.ptr());
  if (rows < 0) PyErr_Clear();
  return rows;
}

bool repeats_parent(nb::handle child, nb::handle parent) {
  const Py_ssize_t child_rows = rows_of(child);
  const Py_ssize_t parent_rows = rows_of(parent);
  return child_rows >= 0 && parent_rows >= 0 && parent_rows * kRepeatedParentRatio < child_rows;
}

/// Whether the merge that made the child looked up the parent's rows only once its statement
/// had folded them into fewer (`folded_into_lookup`).
bool folded_parent(nb::handle child, nb::handle parent) {
  const std::optional<entities::scanner::MergeKeys> made = entities::scanner::py::merge_keys_of_state(child);
  const entities::scanner::py::State* state = entities::scanner::py::as_state(parent);
  if (!made || state == nullptr) return false;
  return entities::scanner::folded_into_lookup(*made, state->object_id(), rows_of(parent));
}

// Whether a state's columns are named by their positions (a NumPy array's): every array of
// the same role holds a column of the same name.
bool positional_columns(nb::handle state) {
  PyObject* numpy = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");
  if (numpy == nullptr || numpy == Py_None) return false;
  return nb::isinstance(state.attr("value"), nb::handle(numpy).attr("ndarray"));
}

// Whether a state's values are what a library's transformer answered for its parent: its
// columns hold other quantities than the parent's, whatever their names.
bool transformer_output(nb::handle state) {
  if (!is_data_state(state) || !nb::inst_ready(state)) return false;
  return nb::inst_ptr<entities::scanner::py::AbstractDataState>(state)->transformer_output;
}

// The end of the chain of first parents holding a sought name, the parents taken in the order
// the scan recorded them (a table stacked from two reads goes back to the first one read, on
// every run); a state met twice ends it, and so does a parent that `admits` (when given) refuses, a parent that the
// chain's state repeats many times over, or whose rows the merge that made it looked up only once folded, is passed
// by, and a table melted long passes the chain on to the table it melted. A transformer's output ends it: the
// table it transformed holds the same names for other quantities. Of the parents of an array, one as wide as it
// is taken before the others: the labels split beside the features (`train_test_split(X, y)`) hold a first column by
// name, as the features do, but they are the labels' rows.
nb::object oldest_parent_with_shared_features(nb::handle state, const nb::set& sought, DriftFeatures& drift,
                                              const std::function<bool(nb::handle)>& admits = {}) {
  nb::object found;
  nb::object current = nb::borrow(state);
  std::unordered_set<PyObject*> on_chain{state.ptr()};
  while (!transformer_output(current)) {
    nb::object next;
    const bool by_position = positional_columns(current);
    const auto lacking = [&](nb::handle parent) {
      std::vector<nb::object> names;
      if (!holds_any(drift.of(parent), sought)) {
        for (nb::handle name : sought) names.push_back(nb::borrow(name));
      }
      return names;
    };
    for (const nb::object& parent : entities::scanner::py::parents_through_long_tables(current, lacking)) {
      if (holds_any(drift.of(parent), sought) && !repeats_parent(current, parent) && !folded_parent(current, parent)) {
        if (!next.is_valid()) next = parent;
        if (!by_position) break;
        if (nb::len(drift.of(parent)) == nb::len(drift.of(current))) {
          next = parent;
          break;
        }
      }
    }
    if (!next.is_valid() || (admits && !admits(next)) || !on_chain.insert(next.ptr()).second) break;
    found = next;
    current = next;
  }
  return found;
}

}  // namespace

nb::list DistributionChangesTestRecommender::get_test_configs(nb::handle state, nb::handle comparison_state,
                                                              nb::handle features) {
  nb::list result;
  for (nb::handle entry : pool_entries(test_pool_config, Category::kDistributionDifferences)) {
    result.append(bind_comparison(entry, state, comparison_state, features));
  }
  return result;
}

nb::list DistributionChangesTestRecommender::recommend(nb::handle state, nb::handle) {
  nb::list result;
  if (nb::len(pool_entries(test_pool_config, Category::kDistributionDifferences)) == 0) return result;
  DriftFeatures drift(logger);
  const nb::set own = drift.of(state);
  nb::set collected;
  std::vector<std::pair<nb::object, nb::set>> ancestors;
  while (true) {
    nb::set missing = nb::borrow<nb::set>(own.attr("difference")(collected));
    if (nb::len(missing) == 0) break;
    nb::object ancestor = oldest_parent_with_shared_features(state, missing, drift);
    if (!ancestor.is_valid()) break;
    nb::set shared = nb::borrow<nb::set>(own.attr("intersection")(drift.of(ancestor)));
    collected = nb::borrow<nb::set>(collected.attr("union")(shared));
    ancestors.emplace_back(ancestor, shared);
  }
  // A test's features in the state's column order: the same scan gives the same tests in every
  // process, whatever the order of the texts' hashes.
  const nb::list& own_order = drift.in_order(state);
  // A date-time column by which the rows were cut from the ancestor's is not compared. A
  // categorical column that holds only the ancestor's present cells is compared on present
  // values: with the nearest ancestor that holds none missing, or not at all.
  nb::handle own_view = drift.view(state);
  std::vector<std::pair<nb::object, nb::list>> compared;
  nb::list present_only;
  for (const auto& [ancestor, shared] : ancestors) {
    nb::handle ancestor_view = drift.view(ancestor);
    std::optional<TablePair> pair;
    const auto present_only_there = [&](nb::handle name) {
      if (!pair) {
        FrameColumns* ours = drift.labelled(state);
        FrameColumns* theirs = drift.labelled(ancestor);
        if (ours == nullptr || theirs == nullptr) return false;
        pair.emplace(*ours, *theirs);
      }
      try {
        return pair->present_cells_only(column_name(name));
      } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return false;
      }
    };
    nb::list ordered;
    for (nb::handle name : own_order) {
      if (!shared.contains(name)) continue;
      if (own_view.is_valid() && ancestor_view.is_valid()) {
        if (cut_as_window(own_view, ancestor_view, name)) continue;
        if (present_only_there(name) && read_as_categories(own_view, name)) {
          if (!listed(present_only, name)) present_only.append(name);
          continue;
        }
      }
      ordered.append(name);
    }
    compared.emplace_back(ancestor, ordered);
  }
  for (nb::handle name : present_only) {
    nb::set sought;
    sought.add(name);
    nb::object whole = oldest_parent_with_shared_features(
        state, sought, drift, [&](nb::handle parent) { return whole_column(drift.view(parent), name); });
    if (!whole.is_valid() || cut_as_window(own_view, drift.view(whole), name)) continue;
    auto same =
        std::find_if(compared.begin(), compared.end(), [&](const auto& entry) { return entry.first.is(whole); });
    if (same == compared.end()) {
      compared.emplace_back(whole, nb::list());
      same = std::prev(compared.end());
    }
    if (!listed(same->second, name)) same->second.append(name);
  }
  for (const auto& [ancestor, names] : compared) {
    if (nb::len(names) == 0) continue;
    // In the state's column order, whichever step added a name.
    nb::list ordered;
    for (nb::handle name : own_order) {
      if (listed(names, name)) ordered.append(name);
    }
    for (nb::handle test : get_test_configs(state, ancestor, ordered)) result.append(test);
  }
  return result;
}

}  // namespace pellar::engine::implementations::test_recommenders::py
