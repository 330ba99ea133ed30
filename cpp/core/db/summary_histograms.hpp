#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/datasets/histogram_bins.hpp"

namespace pellar::core::db {

// The summary histograms a dataset's chart row stores, over plain numeric columns: each
// column is summarised, then counted on the bins that pandas' cut makes of its extremes and
// labelled as the dataset's own histogram labels them. Columns run in parallel.

/// The summary of each column (its extremes, distinct values and wholeness).
std::vector<datasets::ColumnSummary> summarise_chart_columns(std::span<const std::span<const double>> columns);

/// Whether a summary of floats has 0 as an extreme: which of 0.0 and -0.0 it is depends on
/// the order the values are read in.
bool has_zero_extreme(const datasets::ColumnSummary& summary);

struct ChartHistogram {
  /// Counted here; false for a column with no value that forms edges, and for every column
  /// from the first whose edges repeat on.
  bool counted = false;
  /// The bin edges of this column repeat (pandas refuses such bins).
  bool repeated_edges = false;
  std::vector<std::string> labels;  // one per bin, ascending
  std::vector<std::int64_t> counts;
};

/// The histogram of each column on its summary, in `bins` bins (an encoded column: one bin
/// per distinct value). InvalidArgument when a column's number of bins is below 1.
std::vector<ChartHistogram> chart_histograms(std::span<const std::span<const double>> columns,
                                             std::span<const datasets::ColumnSummary> summaries, std::int64_t bins);

}  // namespace pellar::core::db
