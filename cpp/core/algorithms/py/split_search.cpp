/*
 * Searches one tree node for its best split, going over the columns of x_ in order and scoring
 * their candidates. Two routes feed the same reporting step. With a sweeper and no replaced hook,
 * columns are planned first, swept together with the interpreter lock released, and then reported;
 * otherwise a column's candidates are listed and scored one at a time through the hooks. Both
 * routes share one running best, which passes from column to column and is returned as a (name,
 * value, score) tuple, or None when nothing won.
 */
#include "core/algorithms/py/base_decision_tree.hpp"

#include <optional>
#include <span>

#include "common/py/conversions.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/split_candidates.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/trees/category_ids.hpp"
#include "core/algorithms/trees/column_sweeps.hpp"

namespace pellar::core::algorithms::py {

namespace {

using common::float_text;

// Texts are written through repr and other values plainly, so the text a and the number 1.5 give
// ['a', 1.5].
std::string object_list_text(const std::vector<nb::object>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += listed_text(values[i]);
  }
  return out + "]";
}

// Takes None or the three-part tuple that consider builds; the borrow below does not check the
// type.
std::string split_text(const nb::object& split) {
  if (split.is_none()) return "None";
  nb::tuple triple = nb::borrow<nb::tuple>(split);
  return "(" + listed_text(triple[0]) + ", " + listed_text(triple[1]) + ", " + listed_text(triple[2]) + ")";
}

// A missing score becomes Python's None, so swept scores reach consider as objects, just as the
// hooks' answers do.
nb::object score_object(const std::optional<double>& score) {
  return score ? nb::object(nb::float_(*score)) : nb::object(nb::none());
}

// The running best split of one search, logged as the search goes.
struct BestSplit {
  nb::object split = nb::none();
  nb::object score = nb::none();
};

}  // namespace

nb::object BaseDecisionTree::search_columns(nb::handle node_handle) {
  TreeNode& node = as_node(node_handle);
  const bool debug_on = debug_enabled();
  const SplitSweeper* sweeper = split_sweeper();
  const ReplacedSearchHooks replaced = replaced_search_hooks();
  // One replaced hook turns the sweep off for the whole node, because swept scores would bypass
  // the Python override.
  const bool sweep = sweeper != nullptr && !replaced.any();
  const bool own_accessor = !sweep && replaced.get_x_masked_feature;
  BestSplit best;
  // Counted afresh for this search; consider adds one per scored candidate, whether or not it
  // wins.
  node.splits_compared = 0;
  auto consider = [&](const std::string& name, nb::handle value, nb::object score) {
    ++node.splits_compared;
    if (better_split_score(score, best.score)) {
      // Logged before the assignment below, so the line shows the split that is being displaced.
      if (debug_on) debug("Previous Best Split \"" + split_text(best.split) + "\"");
      best.split = nb::make_tuple(nb::str(name.data(), name.size()), value, score);
      best.score = score;
    }
  };
  // Logs a column's candidates and scores them (through the hooks, or from `swept` when
  // the sweep has scored them), in candidate order.
  auto report = [&](const std::string& name, bool categorical, const ConvertedFrame& frame, std::size_t column_index,
                    ColumnSweep& swept) {
    if (categorical) {
      std::vector<nb::object> items;
      items.reserve(swept.keys.size());
      // Keys may be codes that mean something only inside this frame, so hooks, logs and the
      // resulting split get the Python values instead.
      for (double key : swept.keys) items.push_back(frame.value_object(column_index, key));
      if (debug_on) {
        debug("Testing split on categorical colummn \"" + name + "\"");
        debug("\"" + name + "\" split values =  " + object_list_text(items));
      }
      // A single category cannot divide the rows, so nothing is scored below two keys.
      if (swept.keys.size() < 2) {
        if (debug_on) debug("No split");
      } else {
        for (std::size_t k = 0; k < items.size(); ++k) {
          // On the sweep route scores[k] must belong to keys[k]; on the hook route scores is not
          // read at all.
          nb::object score =
              sweep ? score_object(swept.scores[k]) : score_split_categorical(node_handle, items[k], name);
          if (debug_on) debug("Split Score = " + plain_text(score));
          consider(name, items[k], score);
        }
      }
    } else {
      if (debug_on) debug("Testing split on continuous colummn " + name);
      const ContinuousCandidates& candidates = swept.continuous;
      if (candidates.distinct < 2) {
        if (debug_on) debug("No split");
      } else {
        if (debug_on) {
          for (const std::string& line : trees::continuous_candidate_lines(name, candidates)) debug(line);
        }
        for (std::size_t k = 0; k < candidates.values.size(); ++k) {
          nb::object value = nb::float_(candidates.values[k]);
          nb::object score = sweep ? score_object(swept.scores[k]) : score_split_continuous(node_handle, value, name);
          if (debug_on) debug("Split Score at " + float_text(candidates.values[k]) + " = " + plain_text(score));
          consider(name, value, score);
        }
      }
    }
    if (debug_on) debug("Best Split \"" + split_text(best.split) + "\"");
  };
  if (sweep) {
    // The column kinds first (hooks, with the interpreter lock), then every column's sweep
    // without it (columns in parallel on large nodes), then the scores in column order, so
    // ties, logs and the hooks' comparisons come out as in the search through the hooks.
    std::vector<trees::PlannedSweep> plan;
    for (std::int64_t j = 0; j < number_of_features; ++j) {
      const std::string& name = x_.columns[static_cast<std::size_t>(j)];
      if (!is_split_feature(name)) continue;
      trees::PlannedSweep entry;
      entry.column = static_cast<std::size_t>(j);
      entry.categorical = is_categorical(name);
      // is_continuous is asked only of a column that is not categorical, as on the hook route
      // below.
      entry.searched = entry.categorical || is_continuous(name);
      const TreeColumn& x_column = x_.native.columns[entry.column];
      trees::check_split_column(x_column, entry.categorical, entry.searched, name);
      // The plan points into x_ and y_, so their columns must stay in place until the sweep has
      // ended.
      entry.x_column = &x_column;
      // y's column is found by name, since its position may differ from x's. Without a disjoint
      // mask, or for a column that is not searched, x's own column stands in and the lookup, which
      // throws for an absent name, is skipped.
      entry.y_column = disjoint_mask && entry.searched ? &y_.native.columns[y_.column_index(name)] : &x_column;
      if (disjoint_mask && entry.categorical && (x_column.encoded || entry.y_column->encoded)) {
        // Each frame numbers its own objects: a category is found in y by its value.
        const std::size_t yj = y_.column_index(name);
        // If x codes a, b as 0, 1 and y codes b, c as 0, 1, by_code becomes NaN, 0: a has no row
        // in y, and b is y's code 0.
        entry.y_keys.active = true;
        if (x_column.encoded) {
          // Pushed in ascending code order, so the index into by_code is x's code.
          for (std::int32_t code = 0; code < x_column.categories; ++code)
            entry.y_keys.by_code.push_back(y_.key_of(yj, x_.value_object(entry.column, code)));
        } else {
          // An unencoded x column has no codes to index with, so the numeric key itself leads to
          // y's key.
          for (double key : trees::keys_by_first_row(x_column)) {
            entry.y_keys.by_value[key] = y_.key_of(yj, x_.value_object(entry.column, key));
          }
        }
      }
      plan.push_back(std::move(entry));
    }
    {
      // Python objects must not be touched inside this block; the lock is held again from its
      // closing brace, before report creates score objects.
      nb::gil_scoped_release release;
      trees::sweep_planned(*sweeper, node.x_rows(), node.y_rows(), disjoint_mask, min_samples, node.number_of_samples,
                           plan);
    }
    for (trees::PlannedSweep& entry : plan) {
      const std::string& name = x_.columns[entry.column];
      if (!entry.searched) {
        // A split feature of neither kind still logs the running best, which keeps the log lines
        // equal on both routes.
        if (debug_on) debug("Best Split \"" + split_text(best.split) + "\"");
        continue;
      }
      report(name, entry.categorical, x_, entry.column, entry.swept);
    }
    return best.split;
  }
  for (std::int64_t j = 0; j < number_of_features; ++j) {
    const std::string& name = x_.columns[static_cast<std::size_t>(j)];
    if (!is_split_feature(name)) continue;
    nb::object values = get_x_masked_feature(node_handle, nb::str(name.data(), name.size()));
    const bool categorical = is_categorical(name);
    const bool continuous = !categorical && is_continuous(name);
    if (!categorical && !continuous) {
      if (debug_on) debug("Best Split \"" + split_text(best.split) + "\"");
      continue;
    }
    // The column at the node's rows: the native column itself, unless a Python class
    // replaces the accessor (its answer is then converted once).
    ConvertedFrame own;
    const ConvertedFrame* frame = &x_;
    std::size_t column_index = static_cast<std::size_t>(j);
    std::vector<std::int64_t> own_rows;
    std::span<const std::int64_t> rows = node.x_rows().positions();
    if (own_accessor) {
      // The replaced accessor's answer becomes a one-column frame of its own, so the column index
      // is 0 and its rows run from 0 to rows - 1 instead of using the node's positions in x_.
      own = convert_values(values);
      frame = &own;
      column_index = 0;
      own_rows.resize(static_cast<std::size_t>(own.native.rows));
      for (std::size_t r = 0; r < own_rows.size(); ++r) own_rows[r] = static_cast<std::int64_t>(r);
      rows = own_rows;
    }
    const TreeColumn& column = frame->native.columns[column_index];
    trees::check_split_column(column, categorical, continuous, name);
    ColumnSweep listed;
    if (categorical) {
      bool has_missing = false;
      listed.keys = distinct_keys(column, rows, has_missing);
    } else {
      listed.continuous = continuous_candidates(sorted_values(column, rows), min_samples, node.number_of_samples);
    }
    // listed carries candidates without scores; report asks the hooks for them because sweep is
    // false here.
    report(name, categorical, *frame, column_index, listed);
  }
  return best.split;
}

}  // namespace pellar::core::algorithms::py
