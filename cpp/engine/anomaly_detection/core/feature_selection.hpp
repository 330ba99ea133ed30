#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pellar::engine::anomaly_detection::core {

// Which columns of a row sample a rule run keeps before mining. Numeric columns stay when a
// Spearman coefficient ties them to another numeric column, then when a Kruskal-Wallis test
// ties them to some categorical column; categorical columns stay when a Cramér's V ties them
// to another. Each side is capped at max(half the columns, 20) / 2, the columns with the
// most ties first. Draws of rows come from seeded generators, in a fixed order.

struct FeatureSelectionSettings {
  double spearman_corr_threshold = 0.0;
  double kruskal_pvalue_threshold = 0.0;
  double cramers_v_threshold = 0.0;
  std::int64_t sample_size = 0;  // rows each Kruskal-Wallis test and Cramér's V pair draws
  std::uint64_t seed = 0;
  bool use_spearman_corr = true;
  bool use_kruskal = true;
  bool use_cramers_v = true;
  std::size_t total_columns = 0;  // columns of the whole table
};

struct FeatureSelection {
  bool keep_all = false;          // nothing was selected and the table is narrow: every column stays
  std::vector<bool> numeric;      // per numeric column
  std::vector<bool> categorical;  // per categorical column
};

/// The selection over the sample's numeric columns (doubles, NaN missing) and categorical
/// columns (category codes, -1 missing), all of `sample_rows` rows. A side whose test is
/// off may be given as empty columns (only their number is read).
FeatureSelection select_features(const std::vector<std::vector<double>>& numeric,
                                 const std::vector<std::vector<std::int64_t>>& categorical, std::int64_t sample_rows,
                                 const FeatureSelectionSettings& settings);

/// The bias-corrected Cramér's V of two coded columns cross-tabulated at `rows` (pairs with
/// a missing side left out, levels in ascending code order); `has_cells` false when no pair
/// is left.
double pair_association(const std::vector<std::int64_t>& first, const std::vector<std::int64_t>& second,
                        const std::vector<std::int64_t>& rows, bool& has_cells);

}  // namespace pellar::engine::anomaly_detection::core
