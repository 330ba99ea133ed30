/*
 * Bridges pandas frames and the native detectors: it selects numeric columns, exposes them as
 * doubles, and turns row positions back into Python lists. `NumberColumns` works in two phases:
 * `add` does all the Python work under the GIL and keeps the buffers alive, then `read_all` fills
 * the spans natively in parallel. The remaining helpers touch Python objects and need the GIL.
 */
#include "engine/anomaly_detection/detectors/py/frame_columns.hpp"

#include <nanobind/ndarray.h>

#include <limits>
#include <memory>
#include <optional>

#include "common/parallel.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "engine/anomaly_detection/detectors/univariate_statistics.hpp"

namespace pellar::engine::anomaly_detection::detectors::py {

namespace datasets = pellar::core::datasets;
using namespace nb::literals;

// A non-null `data` means the doubles can be read in place, from the column's own buffer or from
// `converted`. A null one tells `read_all` to make a copy through `column`. `owner` and
// `converted` keep the borrowed memory alive for as long as the source exists.
struct NumberColumns::Source {
  std::optional<datasets::TableColumn> column;  // NumPy numbers: read through their table column
  nb::object owner;                             // the array the column borrows
  nb::object converted;                         // otherwise: a float64 array made by pandas
  const double* data = nullptr;
  std::int64_t rows = 0;
};

bool is_numeric_kind(nb::handle dtype) {
  return nb::cast<bool>(common::py::cached_module("pandas.api.types").attr("is_numeric_dtype")(dtype));
}

nb::list numeric_dtype_columns(nb::handle frame) {
  return columns_where(frame, [](nb::handle dtype, nb::handle) { return is_numeric_kind(dtype); });
}

nb::object number_subframe(nb::handle frame) {
  // What select_dtypes(include="number") keeps, without copying a frame that is all numbers.
  nb::handle types = common::py::cached_module("pandas.api.types");
  nb::list dtypes = nb::borrow<nb::list>(frame.attr("dtypes").attr("tolist")());
  nb::list positions;
  for (std::size_t i = 0; i < dtypes.size(); ++i) {
    // pandas counts booleans as numeric, hence the second check: dtypes int64, bool, float64 give
    // positions 0 and 2.
    if (nb::cast<bool>(types.attr("is_numeric_dtype")(dtypes[i])) &&
        !nb::cast<bool>(types.attr("is_bool_dtype")(dtypes[i]))) {
      // Read as float64, a complex column would keep only its real parts.
      if (nb::cast<bool>(types.attr("is_complex_dtype")(dtypes[i]))) {
        // The label is looked up only on this failing path, by position, so duplicate names do no
        // harm.
        nb::object label = nb::borrow<nb::list>(frame.attr("columns").attr("tolist")())[i];
        throw nb::type_error(("Column '" + common::py::printable_utf8(nb::str(label)) +
                              "' holds complex numbers; the detectors need real numbers (take the real part, "
                              "the imaginary part or the magnitude first).")
                                 .c_str());
      }
      positions.append(i);
    }
  }
  // The caller gets the very same frame back here, not a copy, so the result must be treated as
  // read-only.
  if (positions.size() == dtypes.size()) return nb::borrow(frame);
  return frame.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), positions)];
}

void NumberColumns::add(nb::handle series) {
  const bool truth =
      nb::cast<bool>(common::py::cached_module("pandas.api.types").attr("is_bool_dtype")(series.attr("dtype")));
  auto source = std::make_shared<Source>();
  // Fills `owner` along with the column. An empty result means the series has no native numeric
  // column and pandas has to convert it below.
  source->column = datasets::py::number_column(series, source->owner);
  source->rows = static_cast<std::int64_t>(nb::len(series));
  if (source->column && source->column->contiguous_float64() != nullptr) {
    source->data = source->column->contiguous_float64();  // read in place (the source keeps the values)
  } else if (!source->column) {
    nb::handle numpy = common::py::cached_module("numpy");
    source->converted = numpy.attr("ascontiguousarray")(
        series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = nb::object(numpy.attr("nan"))));
    auto array = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(source->converted);
    source->data = array.data();
  }
  // Reserving first means the final `push_back` cannot fail on allocation, so `sources_` and
  // `truth_` keep the same length even when memory runs out.
  truth_.reserve(truth_.size() + 1);
  sources_.push_back(std::move(source));
  truth_.push_back(truth);
}

void NumberColumns::read_all() {
  // Both vectors get their full size before the parallel loop, so each worker writes only its own
  // slots and nothing is reallocated under another. A repeated call rebuilds everything, which
  // invalidates spans handed out earlier.
  copies_.assign(sources_.size(), {});
  values_.assign(sources_.size(), {});
  common::parallel_blocks(sources_.size(), 1, [this](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Source& source = *sources_[i];
      if (source.data != nullptr) {
        values_[i] = std::span<const double>(source.data, static_cast<std::size_t>(source.rows));
      } else {
        copies_[i] = datasets::column_numbers(*source.column);
        // This span points into `copies_[i]`, so that vector must not be changed while the span is
        // in use.
        values_[i] = copies_[i];
      }
    }
  });
}

std::pair<std::int64_t, std::int64_t> frame_shape(nb::handle frame) {
  nb::tuple shape = nb::tuple(frame.attr("shape"));
  // A Series has a one-element shape and fails here with "got 1", worded like Python's own
  // unpacking error.
  if (shape.size() != 2) {
    throw nb::value_error(
        ("not enough values to unpack (expected 2, got " + std::to_string(shape.size()) + ")").c_str());
  }
  return {nb::cast<std::int64_t>(shape[0]), nb::cast<std::int64_t>(shape[1])};
}

bool empty_frame(nb::handle frame) {
  const auto [rows, columns] = frame_shape(frame);
  return rows == 0 || columns == 0;
}

nb::list labels_at(nb::handle frame, const std::vector<std::int64_t>& positions) {
  // `take` on the index works by position and keeps the order of `positions`, so the labels line
  // up with values fetched from the same positions.
  return nb::borrow<nb::list>(frame.attr("index").attr("take")(datasets::py::int64_numpy(positions)).attr("tolist")());
}

nb::list values_at(nb::handle series, const std::vector<std::int64_t>& positions) {
  return nb::borrow<nb::list>(series.attr("take")(datasets::py::int64_numpy(positions)).attr("tolist")());
}

nb::list float_list(const std::vector<double>& values) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
  if (list == nullptr) throw nb::python_error();
  // Ownership is taken before the loop so that a failure midway frees the partly filled list.
  // `PyList_SET_ITEM` then takes over each new float's reference, so none is released here.
  nb::list result = nb::steal<nb::list>(list);
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* number = PyFloat_FromDouble(values[i]);
    if (number == nullptr) throw nb::python_error();
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), number);
  }
  return result;
}

std::vector<std::int64_t> negative_positions(nb::handle scores) {
  nb::object array = common::py::cached_module("numpy").attr("ascontiguousarray")(scores, "dtype"_a = "float64");
  auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(array);
  // With bounds of 0 and infinity only the lower one can flag: scores -0.2, 0.0 and 0.3 give
  // position 0.
  return flagged_outside(std::span<const double>(view.data(), view.shape(0)), 0.0,
                         std::numeric_limits<double>::infinity());
}

nb::object column_of(nb::handle frame, nb::handle label) { return frame[label]; }

void warn_runtime(const std::string& message) {
  // Returns normally unless a warning filter turns the warning into an exception, which then
  // reaches the caller. The GIL must be held.
  if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw nb::python_error();
}

}  // namespace pellar::engine::anomaly_detection::detectors::py
