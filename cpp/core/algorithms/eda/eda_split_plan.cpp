/*
 * Searches a tree node for its best split, then makes the rows and rules of the two children.
 * Candidates are collected per column first, as first-seen keys for a categorical column and as
 * thresholds for a continuous one, and columns without a real choice drop out. The remaining
 * columns are swept, possibly on several threads, each filling its own list of scores. One thread
 * then compares all scores in column and candidate order, so thread timing cannot change which of
 * two equal scores wins. Rows, counts and scores of a candidate share one index throughout, and
 * that index must stay aligned from collection to the final choice.
 */
#include "core/algorithms/eda/eda_split_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "core/algorithms/eda_sweep.hpp"
#include "core/algorithms/segment_node.hpp"
#include "core/algorithms/segment_rules.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/trees/split_choice.hpp"
#include "core/calculation_handlers/histogram.hpp"

namespace pellar::core::algorithms::eda {

// Keys come out in order of first appearance, not sorted, and that order later settles ties
// between equal scores. Rows with keys 3, 1, 3, missing give keys 3, 1, NaN with counts 2, 1, 1.
CategoryCandidates category_candidates(const TreeColumn& column, std::span<const std::int64_t> node_rows) {
  CategoryCandidates out;
  std::unordered_map<double, std::size_t> seen;
  // NaN never equals itself, so a map lookup would add a new entry for each missing row. The
  // missing key's position is therefore kept apart, SIZE_MAX meaning none has been seen.
  std::size_t missing_at = SIZE_MAX;
  for (const std::int64_t row : node_rows) {
    const double key = column.key(row);
    if (TreeColumn::is_missing(key)) {
      if (missing_at == SIZE_MAX) {
        missing_at = out.keys.size();
        out.first_rows.push_back(row);
        out.keys.push_back(TreeColumn::missing_key());
        out.counts.push_back(0);
      }
      ++out.counts[missing_at];
      continue;
    }
    // The value offered is the index the key would get, so it must be read before the push below.
    // For a known key emplace changes nothing and returns the earlier index.
    auto [at, added] = seen.emplace(key, out.keys.size());
    if (added) {
      out.first_rows.push_back(row);
      out.keys.push_back(key);
      out.counts.push_back(0);
    }
    ++out.counts[at->second];
  }
  return out;
}

// Works in row order for the missing check and on a sorted copy for everything else. The sorted
// copy is dropped on return; only the counts at or below each candidate survive.
ThresholdCandidates threshold_candidates(const TreeColumn& column, std::span<const std::int64_t> node_rows,
                                         std::int64_t min_samples, std::int64_t number_of_samples) {
  ThresholdCandidates out;
  bool missing = false;
  std::vector<double> present;
  present.reserve(node_rows.size());
  for (const std::int64_t row : node_rows) {
    const double v = column.values[static_cast<std::size_t>(row)];
    if (std::isnan(v)) {
      missing = true;
    } else {
      present.push_back(v);
    }
  }
  std::sort(present.begin(), present.end());
  out.present = static_cast<std::int64_t>(present.size());
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (i == 0 || present[i] != present[i - 1]) ++distinct;
  }
  // Values 7, 7 count as one and are not searched; 7, 7 and a missing value count as two and are.
  // A node with only missing values also stops here, so the median below always has a value to
  // read.
  if (distinct + (missing ? 1 : 0) <= 1) return out;
  out.searched = true;
  // The step is the share of samples a side must hold, but at least 0.01, which caps the levels at
  // 99. With min_samples 30 of 100 the step is 0.3, k is 3 and the levels are 0.3 and 0.6.
  out.step = std::max(static_cast<double>(min_samples) / static_cast<double>(number_of_samples), 0.01);
  const auto k = static_cast<std::int64_t>(std::floor(1.0 / out.step));
  std::vector<double> thresholds;
  for (std::int64_t i = 1; i < k; ++i) {
    thresholds.push_back(calculation_handlers::quantile_of_sorted(present, out.step * static_cast<double>(i)));
  }
  std::sort(thresholds.begin(), thresholds.end());
  // Quantiles of a column with many ties coincide, and a repeated threshold would be scored and
  // counted twice.
  thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
  // A step above 0.5 gives k = 1 and no level at all. The median put here only brings the list to
  // one entry, which leads into the branch below, where the distinct values replace it.
  if (thresholds.empty()) {
    const std::size_t m = present.size();
    thresholds.push_back(m % 2 == 1 ? present[m / 2] : (present[m / 2 - 1] + present[m / 2]) / 2.0);
  }
  if (thresholds.size() == 1) {
    // Every distinct value, as the column holds it, with the first of the node's rows that
    // holds it: the rows in node order, sorted by value keeping that order among equal values.
    std::vector<std::pair<double, std::int64_t>> held;
    held.reserve(present.size());
    for (const std::int64_t row : node_rows) {
      const double v = column.values[static_cast<std::size_t>(row)];
      if (!std::isnan(v)) held.emplace_back(v, row);
    }
    std::stable_sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (i > 0 && held[i].first == out.values.back()) continue;
      out.values.push_back(held[i].first);
      out.rows.push_back(held[i].second);
    }
  } else {
    // `rows` stays empty on this path, which is how the search later knows that the winner is a
    // computed threshold and not a row's value.
    out.values = std::move(thresholds);
  }
  out.at_or_below.reserve(out.values.size());
  // Present values 1, 2, 2, 5 with threshold 2 give 3, leaving 1 on the right. A NaN has no place
  // in the sorted order, so it gets 0 without a search.
  for (const double t : out.values) {
    out.at_or_below.push_back(std::isnan(t) ? 0
                                            : std::upper_bound(present.begin(), present.end(), t) - present.begin());
  }
  return out;
}

std::pair<RowMask, RowMask> category_sides(const TreeColumn& column, const RowMask& rows, double key) {
  return {split_rows(column, rows, SplitOp::kEq, key), split_rows(column, rows, SplitOp::kNe, key)};
}

std::pair<RowMask, RowMask> threshold_sides(const TreeColumn& column, const RowMask& rows, double value) {
  return {split_rows(column, rows, SplitOp::kLe, value), split_rows(column, rows, SplitOp::kGt, value)};
}

// Counts the sides in a first pass and partitions only when both hold rows, so a one-sided split
// leaves the row list as it was. Rows on neither side do not affect that decision.
std::pair<RowMask, RowMask> split_in_place(const TreeColumn& column, const RowMask& rows, bool categorical,
                                           double value) {
  // 0: left, 1: right, 2: neither (a missing value).
  auto side = [&](std::int64_t row) -> int {
    const bool ordered = !categorical;
    const double x = ordered ? column.values[static_cast<std::size_t>(row)] : column.key(row);
    if (split_test(ordered ? SplitOp::kLe : SplitOp::kEq, x, value)) return 0;
    return split_test(ordered ? SplitOp::kGt : SplitOp::kNe, x, value) ? 1 : 2;
  };
  std::int64_t counts[3] = {0, 0, 0};
  for (const std::int64_t row : rows.positions()) ++counts[side(row)];
  if (counts[0] == 0 || counts[1] == 0) return {};
  return rows.partition(side);
}

std::string eda_clause(const EdaCondition& condition) {
  const bool categorical = condition.op == "==" || condition.op == "!=";
  std::string out;
  // The 4 covers two spaces and two quotes.
  out.reserve(condition.column.size() + condition.op.size() + condition.text.size() + 4);
  out += condition.column;
  out += ' ';
  out += condition.op;
  out += ' ';
  // A categorical text is quoted; a number or truth value of a categorical column stands bare,
  // so that the rule selects the segment's rows where it is read as a filter.
  const bool quoted = categorical && condition.is_text;
  if (quoted) out += '"';
  out += condition.text;
  if (quoted) out += '"';
  return out;
}

// Side 0 is the left child and side 1 the right, the same order as the pairs of row masks, so a
// name and its rows can be matched by position.
ChildRules child_rules(const std::string& parent_name, const std::string& column, bool categorical,
                       const std::string& text, bool is_text) {
  ChildRules out;
  const char* symbols[2] = {categorical ? "==" : "<=", categorical ? "!=" : ">"};
  for (int side = 0; side < 2; ++side) {
    out.conditions[side] = EdaCondition{column, symbols[side], text, is_text};
    out.names[side] = join_rule(parent_name, eda_clause(out.conditions[side]));
  }
  return out;
}

namespace {

// Nodes from this many rows sweep their columns on several threads.
constexpr std::int64_t kParallelEdaSweepRows = 5000;

// One column that takes part in the search. `column` is its position in the caller's list, which
// differs from its position in the plan once a column has been skipped.
struct Planned {
  std::size_t column = 0;
  bool categorical = false;
  CategoryCandidates categories;
  ThresholdCandidates thresholds;
  std::vector<double> scores;
};

// Appends exactly one score per candidate, in candidate order, with 0.0 where nothing can be
// scored. Skipping one would shift every later score onto the wrong candidate.
void sweep_planned(const EdaSweeper& sweeper, const SweepNode& node, const TreeColumn& column, std::int64_t min_samples,
                   Planned& entry) {
  if (entry.categorical) {
    const ColumnSweep swept = sweep_column(sweeper, node, column, column, true, min_samples);
    for (const double key : entry.categories.keys) {
      // No row equals a missing value; one category alone leaves the other side empty.
      if (TreeColumn::is_missing(key) || swept.scores.empty()) {
        entry.scores.push_back(0.0);
        continue;
      }
      // The sweep's keys are searched as an ascending list, while the candidates are in first-seen
      // order, so each key is looked up. The key must be present, since the position found is used
      // without a check.
      const auto at = std::lower_bound(swept.keys.begin(), swept.keys.end(), key) - swept.keys.begin();
      entry.scores.push_back(*swept.scores[static_cast<std::size_t>(at)]);
    }
    return;
  }
  // A NaN threshold (a quantile between infinities) holds no row on either side: 0.0.
  std::vector<double> cuts;
  for (const double t : entry.thresholds.values) {
    if (!std::isnan(t)) cuts.push_back(t);
  }
  const std::vector<SplitSides> sides = sweep_thresholds(sweeper, node, column.values, column.values, cuts);
  std::size_t next = 0;
  // `next` moves only past real thresholds: values 1, NaN, 4 give cuts 1, 4 and scores s0, 0.0,
  // s1.
  for (const double t : entry.thresholds.values) entry.scores.push_back(std::isnan(t) ? 0.0 : *sides[next++].split);
}

// The rows of each side of candidate c of a planned column.
std::pair<std::int64_t, std::int64_t> side_rows(const Planned& entry, std::size_t c) {
  if (entry.categorical) {
    // The rows holding a category: a missing value is on neither side.
    std::int64_t present = 0;
    for (std::size_t k = 0; k < entry.categories.keys.size(); ++k) {
      if (!TreeColumn::is_missing(entry.categories.keys[k])) present += entry.categories.counts[k];
    }
    // With counts A 5, B 3 and missing 2, candidate A gives 5 and 3, and the missing candidate
    // gives 0 and 8.
    const std::int64_t left = TreeColumn::is_missing(entry.categories.keys[c]) ? 0 : entry.categories.counts[c];
    return {left, present - left};
  }
  if (std::isnan(entry.thresholds.values[c])) return {0, 0};
  const std::int64_t left = entry.thresholds.at_or_below[c];
  return {left, entry.thresholds.present - left};
}

}  // namespace

// Plans, sweeps and chooses in that order. The plan must be complete before the sweep starts,
// because the threads write into its entries by index.
SweptSplit swept_best_split(const EdaShared& shared, std::span<const TreeColumn* const> columns,
                            std::span<const EdaColumnKind> kinds, std::span<const std::string> names,
                            const EdaSearchNode& node) {
  const std::span<const std::int64_t> node_rows = node.rows.positions();
  std::vector<Planned> plan;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const TreeColumn& column = *columns[j];
    Planned entry;
    entry.column = j;
    if (kinds[j] == EdaColumnKind::kCategorical) {
      entry.categorical = true;
      entry.categories = category_candidates(column, node_rows);
      // A single value beside missing ones still makes two candidates and is kept.
      if (entry.categories.keys.size() < 2) continue;
    } else if (kinds[j] == EdaColumnKind::kContinuous) {
      if (!column.numeric) throw common::TypeMismatch("continuous column " + names[j] + " holds texts");
      entry.thresholds = threshold_candidates(column, node_rows, node.min_samples, node.number_of_samples);
      if (!entry.thresholds.searched) continue;
    } else {
      continue;
    }
    plan.push_back(std::move(entry));
  }
  const EdaSweeper sweeper(sweep_target(shared, node.table_rows), node.min_samples);
  NodeMemo memo;
  const SweepNode swept{node.rows, node.rows, false, nullptr, &memo};
  // Each block writes only to its own plan entries and the plan does not grow meanwhile, so the
  // scores need no lock.
  auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k)
      sweep_planned(sweeper, swept, *columns[plan[k].column], node.min_samples, plan[k]);
  };
  // Work is shared out by column, so a single planned column gains nothing from more threads.
  if (plan.size() > 1 && node.number_of_samples >= kParallelEdaSweepRows) {
    common::parallel_blocks(plan.size(), 1, run);
  } else {
    run(0, plan.size());
  }
  // The candidates in the search's order; the first of equal scores wins.
  SweptSplit out;
  trees::SplitChoice choice({}, out.score);
  for (std::size_t p = 0; p < plan.size(); ++p) {
    const Planned& entry = plan[p];
    for (std::size_t c = 0; c < entry.scores.size(); ++c) {
      const auto [left_rows, right_rows] = side_rows(entry, c);
      if (eda_sides_scored(left_rows, right_rows)) out.scored_sides += 2;
      choice.offer(p, c, entry.scores[c]);
    }
  }
  out.splits_compared = choice.compared();
  out.score = choice.score();
  // Without a winner the column stays empty, and callers test that before reading the value.
  if (!choice.found()) return out;
  const Planned* best_entry = &plan[choice.column()];
  const std::size_t best_at = choice.candidate();
  // Translates the plan's position back to the caller's column index.
  out.column = best_entry->column;
  if (best_entry->categorical) {
    out.value_row = best_entry->categories.first_rows[best_at];
  } else if (!best_entry->thresholds.rows.empty()) {
    out.value_row = best_entry->thresholds.rows[best_at];
  } else {
    out.value = best_entry->thresholds.values[best_at];
  }
  return out;
}

}  // namespace pellar::core::algorithms::eda
