#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::detectors::py {

// What the anomaly tests read of a pandas frame: column lists by dtype, numeric columns as
// doubles for the native kernels, and rows picked by position as the lists pandas'
// `tolist` makes of them.

/// The labels of the columns of `frame`, in column order, for which `keep(dtype, label)`
/// holds; each column's dtype and label are read once.
template <typename Keep>
nb::list columns_where(nb::handle frame, Keep keep) {
  nb::list labels = nb::borrow<nb::list>(frame.attr("columns").attr("tolist")());
  nb::list dtypes = nb::borrow<nb::list>(frame.attr("dtypes").attr("tolist")());
  nb::list kept;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (keep(nb::handle(dtypes[i]), nb::handle(labels[i]))) kept.append(labels[i]);
  }
  return kept;
}

/// Whether pandas' `is_numeric_dtype` accepts `dtype` (booleans, complex and nullable kinds
/// included).
bool is_numeric_kind(nb::handle dtype);

/// The labels of the columns whose dtype `is_numeric_kind` accepts, in column order.
nb::list numeric_dtype_columns(nb::handle frame);

/// `frame.select_dtypes(include="number")`: integer, floating and complex columns.
nb::object number_subframe(nb::handle frame);

/// Numeric columns read as doubles (NaN for missing): contiguous float64 buffers are read in
/// place, other NumPy numeric columns copied natively, other kinds converted by pandas once.
class NumberColumns {
 public:
  /// Adds `series`; its values are read by `read_all`.
  void add(nb::handle series);
  /// Reads every added column into doubles, columns in parallel; call without the GIL.
  void read_all();
  std::size_t size() const { return sources_.size(); }
  std::span<const double> values(std::size_t column) const { return values_[column]; }
  /// Whether the column's dtype holds truth values (`bool`, `boolean`, `bool[pyarrow]`).
  bool truth(std::size_t column) const { return truth_[column]; }

 private:
  struct Source;
  std::vector<std::shared_ptr<Source>> sources_;
  std::vector<std::vector<double>> copies_;
  std::vector<std::span<const double>> values_;
  std::vector<bool> truth_;
};

/// The (rows, columns) of a frame's `shape`; a shape of any other length is refused.
std::pair<std::int64_t, std::int64_t> frame_shape(nb::handle frame);

/// Whether the frame has no row or no column.
bool empty_frame(nb::handle frame);

/// `frame.index[positions].tolist()`.
nb::list labels_at(nb::handle frame, const std::vector<std::int64_t>& positions);

/// `series.iloc[positions].tolist()`.
nb::list values_at(nb::handle series, const std::vector<std::int64_t>& positions);

/// A list of Python floats (one allocation per value, built without the pandas layer).
nb::list float_list(const std::vector<double>& values);

/// The positions of the entries of a float64 array below 0 (NaN never is).
std::vector<std::int64_t> negative_positions(nb::handle scores);

/// `frame[label]` as a Series.
nb::object column_of(nb::handle frame, nb::handle label);

/// Emits a RuntimeWarning with `message` (the caller's stack level).
void warn_runtime(const std::string& message);

}  // namespace pellar::engine::anomaly_detection::detectors::py
