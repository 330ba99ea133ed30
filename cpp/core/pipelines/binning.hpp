#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::pipelines {

// The numeric core of the binning step over float64 table columns: bin edges are NumPy's linear quantiles of the
// present values of a reference column, and a value's bin is the number of edges strictly
// below it (numpy.searchsorted with side="left"). Missing values (NaN) are left out of the
// quantiles and stay NaN in the binned column.

/// Edges at each level (0..1) of the present values of `reference`; all NaN when no value
/// is present. Throws InvalidArgument for a level outside 0..1.
std::vector<double> bin_edges(const datasets::TableColumn& reference, std::span<const double> levels);

/// Writes into `bins` (one per row of `values`) the number of `edges` strictly below each
/// value, or NaN for a NaN value. `edges` must be ascending.
void assign_bins(const datasets::TableColumn& values, std::span<const double> edges, std::span<double> bins);

/// One continuous column of every split: the reference column and the split columns to bin.
struct BinningColumn {
  datasets::TableColumn reference;
  std::vector<datasets::TableColumn> values;
  std::vector<std::span<double>> bins;
  std::vector<double> edges;
};

/// Bins every column, columns in parallel; fills each column's `edges`.
void bin_columns(std::span<BinningColumn> columns, std::span<const double> levels);

}  // namespace pellar::core::pipelines
