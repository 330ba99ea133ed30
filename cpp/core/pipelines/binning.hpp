#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace pellar::core::pipelines {

// The numeric core of the binning step: bin edges are NumPy's linear quantiles of the
// present values of a reference column, and a value's bin is the number of edges strictly
// below it (numpy.searchsorted with side="left"). Missing values (NaN) are left out of the
// quantiles and stay NaN in the binned column.

/// A column read in place from a two-dimensional table: `size` values `stride` apart.
struct StridedValues {
  const double* data = nullptr;
  std::size_t size = 0;
  std::ptrdiff_t stride = 1;

  StridedValues() = default;
  StridedValues(const double* first, std::size_t count, std::ptrdiff_t step) : data(first), size(count), stride(step) {}
  StridedValues(std::span<const double> values) : data(values.data()), size(values.size()) {}  // NOLINT: a view
  double operator[](std::size_t i) const { return data[static_cast<std::ptrdiff_t>(i) * stride]; }
};

/// Edges at each level (0..1) of the present values of `reference`; all NaN when no value
/// is present. Throws InvalidArgument for a level outside 0..1.
std::vector<double> bin_edges(StridedValues reference, std::span<const double> levels);

/// Writes into `bins` (same length as `values`) the number of `edges` strictly below each
/// value, or NaN for a NaN value. `edges` must be ascending.
void assign_bins(StridedValues values, std::span<const double> edges, std::span<double> bins);

/// One continuous column of every split: the reference column and the split columns to bin.
struct BinningColumn {
  StridedValues reference;
  std::vector<StridedValues> values;
  std::vector<std::span<double>> bins;
  std::vector<double> edges;
};

/// Bins every column, columns in parallel; fills each column's `edges`.
void bin_columns(std::span<BinningColumn> columns, std::span<const double> levels);

}  // namespace pellar::core::pipelines
