#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <utility>
#include <vector>

namespace pellar::core::snapshots {

// The built-in part of a feature drift scan on numeric columns, computed for every column
// at once with the columns spread over threads: the common histogram edges of both
// datasets (Scott's rule over the combined present values), each side's bucket shares on
// those edges, and the two-sample Kolmogorov-Smirnov statistic with its p-value. Every step is the one the
// column-by-column measures take, so the numbers are the same.

/// One column of both datasets: all values as doubles, NaN for a missing value. A side's
/// values are in row order, or in any order with `*_rows` giving the row order (row i is
/// `values[rows[i]]`): only the deviation's sum reads the rows in order.
struct DriftColumnInput {
  std::span<const double> base;
  std::span<const double> comparison;
  /// Rows of both datasets together (the sample size of Scott's rule).
  std::int64_t samples = 0;
  bool shares = false;  // bucket shares wanted
  bool ks = false;      // the Kolmogorov-Smirnov test wanted
  std::span<const std::int64_t> base_rows;
  std::span<const std::int64_t> comparison_rows;
  bool edges = true;  // the common edges wanted (always computed when shares are)
};

struct DriftColumnResult {
  /// Common edges; shares of each side per bucket (empty for a side without rows).
  std::vector<double> edges;
  std::vector<double> base_shares;
  std::vector<double> comparison_shares;
  /// The rows each side's shares are of (its present values; every row for categories).
  std::size_t base_share_rows = 0;
  std::size_t comparison_share_rows = 0;
  /// Each side's missing cells, left out of its shares and of the statistic.
  std::size_t base_missing = 0;
  std::size_t comparison_missing = 0;
  /// The failure of the edges or shares step, raised where the measure would raise it.
  std::exception_ptr shares_error;
  /// Whether the test was computed, and the two samples' sizes without missing values.
  bool ks_computed = false;
  std::pair<std::size_t, std::size_t> ks_sizes;
  /// The statistic, kept for samples larger than the exact test serves.
  double ks_statistic = 0.0;
  /// The p-value: the exact one for samples the exact test serves, else the statistic's
  /// asymptotic one (`measures::ks_asymptotic_pvalue`).
  double ks_pvalue = 0.0;
};

/// The values of `values` that are not NaN (the Kolmogorov-Smirnov test leaves missing cells out).
std::size_t present_count(std::span<const double> values);

/// Whether a Kolmogorov-Smirnov test of samples of these sizes is computed on sorted copies
/// (larger samples than the exact test serves, neither empty).
bool ks_on_sorted_copies(std::size_t n1, std::size_t n2);

/// Runs every column, spread over threads. A failure of one column's shares step is kept
/// in its result; nothing else fails.
std::vector<DriftColumnResult> drift_columns(std::span<const DriftColumnInput> columns);

/// `values` (without NaN) in ascending order, written to `sorted` by radix passes over their
/// bit patterns; `keys` and `buffer` are working space kept between calls.
void sort_doubles(std::span<const double> values, std::vector<double>& sorted, std::vector<std::uint64_t>& keys,
                  std::vector<std::uint64_t>& buffer);

}  // namespace pellar::core::snapshots
