#pragma once

// The pandas side of the lineage data differentials: which columns of a frame are
// compared, and their values as one native block read at once.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::engine::rca::data_diff::py {

/// The pandas module.
nb::handle pandas();
/// Whether a frame has no rows or no columns.
bool frame_empty(nb::handle df);
/// Whether `exclude` names something to leave out: a value that is neither None nor "".
bool excluding(nb::handle exclude);
/// The labels of the numeric columns (pandas' "number" selection, booleans left out) in
/// frame order, without `exclude` when it is one of them.
nb::list numeric_labels(nb::handle df, nb::handle exclude);
/// A list holding the one label, as pandas takes column selections.
nb::list one_label(nb::handle label);
/// `labels` sorted as Python sorts them.
nb::list sorted_labels(nb::handle labels);

// The values of some columns of a frame as float64 (missing values NaN), column after
// column, kept by the array that owns them.
class ColumnBlock {
 public:
  ColumnBlock(nb::handle df, nb::handle labels);
  std::size_t rows() const { return rows_; }
  std::size_t columns() const { return columns_; }
  std::span<const double> values() const { return {data_, rows_ * columns_}; }
  std::span<const double> column(std::size_t i) const { return {data_ + i * rows_, rows_}; }
  /// Every column, in order.
  std::vector<std::span<const double>> spans() const;

 private:
  nb::object owner_;
  const double* data_ = nullptr;
  std::size_t rows_ = 0;
  std::size_t columns_ = 0;
};

// The results of the differential's per-frame operations while one analysis runs (the
// first scope made on a thread; nested ones join it): a frame met again in another step
// or by another difference is measured once. Answers are copies, so callers may change them.
class AnalysisScope {
 public:
  AnalysisScope();
  ~AnalysisScope();
  AnalysisScope(const AnalysisScope&) = delete;
  AnalysisScope& operator=(const AnalysisScope&) = delete;

  /// A copy of the result kept for (frame, operation, argument), or an invalid object.
  static nb::object find(nb::handle frame, const char* operation, nb::handle argument);
  /// Keeps a copy of `result` when a scope is open; answers `result`.
  static nb::object keep(nb::handle frame, const char* operation, nb::handle argument, nb::object result);

 private:
  bool owner_ = false;
};

// The columns of a result frame, added in order: a column of labels, then float and
// integer columns from native values.
class ResultColumns {
 public:
  void labels(const char* name, const nb::list& labels);
  void floats(const char* name, const std::vector<double>& values);
  void integers(const char* name, const std::vector<long>& values);
  /// The frame, over `index` when one is given.
  nb::object frame(nb::handle index = nb::handle()) const;

 private:
  nb::dict data_;
};

}  // namespace pellar::engine::rca::data_diff::py
