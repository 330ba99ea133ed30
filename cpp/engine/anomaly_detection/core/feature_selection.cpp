/*
 * Decides which numeric and categorical columns are worth mining by testing how strongly they
 * relate to one another. select_features narrows one flag per column through the enabled tests in
 * turn: rank correlation, then group differences on the numeric columns that are left, then
 * association between categorical pairs. A final step handles an empty selection or cuts an
 * overlong one. The absolute correlation matrix and the drawn pair rows are kept for that cut, so
 * it ranks by the same relations that selected the columns.
 */
#include "engine/anomaly_detection/core/feature_selection.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "common/pcg64.hpp"
#include "engine/anomaly_detection/core/rule_statistics.hpp"

namespace pellar::engine::anomaly_detection::core {
namespace {

std::int64_t count_of(const std::vector<bool>& flags) { return std::count(flags.begin(), flags.end(), true); }

/// Keeps the `cap` columns of highest score (ties in column order).
std::vector<bool> top_scored(std::vector<std::pair<std::int64_t, std::size_t>> scores, std::size_t size,
                             std::size_t cap) {
  std::stable_sort(scores.begin(), scores.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<bool> kept(size, false);
  // Needs at least cap scores; both callers get here only with more kept columns than cap.
  for (std::size_t i = 0; i < cap; ++i) kept[scores[i].second] = true;
  return kept;
}

/// Whether some categorical column splits the numeric values into groups that differ.
bool ties_to_a_category(const std::vector<double>& values, const std::vector<std::vector<std::int64_t>>& codes,
                        std::int64_t sample_rows, const FeatureSelectionSettings& settings, common::Pcg64& rng) {
  for (const auto& column_codes : codes) {
    // Each categorical column takes a new draw from the shared generator. Since the search stops
    // at the first column that passes, the order of columns affects the rows later tests see.
    const auto drawn = rng.sample_positions(sample_rows, std::min(sample_rows, settings.sample_size));
    // Missing values stay out of the groups; a group per code, missing code first.
    std::map<std::int64_t, std::vector<double>> by_code;
    for (std::int64_t row : drawn) {
      const double value = values[static_cast<std::size_t>(row)];
      if (std::isnan(value)) continue;
      by_code[column_codes[static_cast<std::size_t>(row)]].push_back(value);
    }
    // With fewer than two groups there is nothing to compare, as when the drawn values are all NaN
    // or share one code.
    if (by_code.size() < 2) continue;
    std::vector<std::vector<double>> groups;
    for (auto& [code, group] : by_code) groups.push_back(std::move(group));
    const double p_value = kruskal_wallis_test(groups).second;
    if (!std::isnan(p_value) && p_value < settings.kruskal_pvalue_threshold) return true;
  }
  return false;
}

}  // namespace

double pair_association(const std::vector<std::int64_t>& first, const std::vector<std::int64_t>& second,
                        const std::vector<std::int64_t>& rows, bool& has_cells) {
  std::map<std::pair<std::int64_t, std::int64_t>, double> cells;
  std::set<std::int64_t> left;
  std::set<std::int64_t> right;
  for (std::int64_t row : rows) {
    const std::int64_t a = first[static_cast<std::size_t>(row)];
    const std::int64_t b = second[static_cast<std::size_t>(row)];
    if (a < 0 || b < 0) continue;
    cells[{a, b}] += 1.0;
    // Levels are collected only from pairs that count, so every row and column of the table has at
    // least one nonzero cell.
    left.insert(a);
    right.insert(b);
  }
  has_cells = !cells.empty();
  if (!has_cells) return 0.0;
  // The table is dense and laid out row by row. The pairs (0, 1), (2, 1) and (2, 5) give left
  // levels 0 and 2, right levels 1 and 5, and the table 1, 0, 1, 1.
  std::vector<double> table;
  for (std::int64_t a : left) {
    for (std::int64_t b : right) {
      auto found = cells.find({a, b});
      table.push_back(found == cells.end() ? 0.0 : found->second);
    }
  }
  return cramers_v(table, left.size(), right.size());
}

FeatureSelection select_features(const std::vector<std::vector<double>>& numeric,
                                 const std::vector<std::vector<std::int64_t>>& categorical, std::int64_t sample_rows,
                                 const FeatureSelectionSettings& settings) {
  const std::size_t p = numeric.size();
  const std::size_t q = categorical.size();
  // Flags start true so that a test that is switched off, or has too few columns to run, drops
  // nothing.
  FeatureSelection selection{false, std::vector<bool>(p, true), std::vector<bool>(q, true)};
  std::vector<double> matrix;
  if (settings.use_spearman_corr && p >= 2) {
    matrix = spearman_corr_matrix(numeric);
    // The sign is dropped because a strong negative correlation ties two columns as well as a
    // positive one.
    for (double& value : matrix) value = std::fabs(value);
    std::vector<bool> correlated(p, false);
    for (std::size_t i = 0; i < p; ++i) {
      for (std::size_t j = i + 1; j < p; ++j) {
        // Both ends of a pair are marked, so looking only above the diagonal is enough. A NaN
        // coefficient compares false and ties nothing.
        if (matrix[i * p + j] >= settings.spearman_corr_threshold) correlated[i] = correlated[j] = true;
      }
    }
    selection.numeric = correlated;
  }
  if (settings.use_kruskal && count_of(selection.numeric) > 0 && q > 0) {
    common::Pcg64 rng(settings.seed);
    std::vector<bool> significant(p, false);
    for (std::size_t i = 0; i < p; ++i) {
      // Columns already dropped are not tested and spend no draws; their flag stays false.
      if (selection.numeric[i])
        significant[i] = ties_to_a_category(numeric[i], categorical, sample_rows, settings, rng);
    }
    selection.numeric = significant;
  }
  std::vector<std::int64_t> pair_rows;
  if (q >= 2) {
    // Every pair sees the same rows, drawn with the run's seed.
    pair_rows = common::Pcg64(settings.seed).sample_positions(sample_rows, std::min(sample_rows, settings.sample_size));
  }
  auto associated = [&](std::size_t a, std::size_t b) {
    bool has_cells = false;
    const double v = pair_association(categorical[a], categorical[b], pair_rows, has_cells);
    // Without a usable pair the 0.0 returned is no measurement, and it would pass a threshold of
    // 0, so has_cells is checked too.
    return has_cells && v >= settings.cramers_v_threshold;
  };
  if (settings.use_cramers_v && q >= 2) {
    std::vector<bool> linked(q, false);
    for (std::size_t a = 0; a < q; ++a) {
      for (std::size_t b = a + 1; b < q; ++b) {
        if (associated(a, b)) linked[a] = linked[b] = true;
      }
    }
    for (std::size_t a = 0; a < q; ++a) selection.categorical[a] = selection.categorical[a] && linked[a];
  }
  // A narrow table with nothing selected is kept whole. The flags stay all false here, so callers
  // must look at keep_all first.
  if (count_of(selection.numeric) == 0 && count_of(selection.categorical) == 0 && settings.total_columns <= 20) {
    selection.keep_all = true;
    return selection;
  }
  // The cap is for each side, and the floor of 20 makes it at least 10. A table of 30 columns
  // gives max(15, 20) / 2 = 10, one of 100 gives 50 / 2 = 25.
  const auto cap = static_cast<std::size_t>(
      std::max<std::int64_t>(static_cast<std::int64_t>(0.5 * static_cast<double>(settings.total_columns)), 20) / 2);
  // An empty matrix means the correlation step did not run, so there are no ties to rank by and
  // the numeric side is not capped.
  if (static_cast<std::size_t>(count_of(selection.numeric)) > cap && !matrix.empty()) {
    std::vector<std::pair<std::int64_t, std::size_t>> scores;
    for (std::size_t i = 0; i < p; ++i) {
      // Starting at -1 offsets the column's match with itself on the diagonal: a column tied to
      // two others counts 3 and scores 2.
      std::int64_t score = -1;
      for (std::size_t j = 0; j < p; ++j) score += matrix[i * p + j] >= settings.spearman_corr_threshold ? 1 : 0;
      scores.emplace_back(score, i);
    }
    selection.numeric = top_scored(std::move(scores), p, cap);
  }
  if (static_cast<std::size_t>(count_of(selection.categorical)) > cap) {
    std::vector<std::pair<std::int64_t, std::size_t>> scores;
    for (std::size_t a = 0; a < q; ++a) {
      // Only columns still selected get a score, so the cut cannot bring back a dropped one.
      if (!selection.categorical[a]) continue;
      std::int64_t score = 0;
      for (std::size_t b = 0; b < q; ++b) score += b != a && associated(a, b) ? 1 : 0;
      scores.emplace_back(score, a);
    }
    selection.categorical = top_scored(std::move(scores), q, cap);
  }
  return selection;
}

}  // namespace pellar::engine::anomaly_detection::core
