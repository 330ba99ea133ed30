/*
 * Runs a z-score outlier test over the numeric columns of a scanned table and returns the findings
 * as pandas frames. `ZScore::call` picks the columns by dtype, turns each into a raw float64 view
 * with its mean and standard deviation, and hands the views to `z_score_outliers` with the
 * interpreter lock released. It then builds the frames with the lock held again. The lists of
 * names, series, buffers, columns and outliers share one index, so entry i of each belongs to the
 * same column.
 */
#include "engine/implementations/pellar_tests/native/py/univariate.hpp"

#include <cmath>
#include <vector>

#include "common/py/container_casters.hpp"

#include "common/py/import_cache.hpp"
#include "engine/implementations/pellar_tests/native/py/data_state_table.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/implementations/pellar_tests/native/z_score.hpp"

namespace pellar::engine::implementations::pellar_tests::native::py {
namespace {

using namespace nb::literals;

constexpr const char* kIssueName = "z score outlier";

// The float64 values of a column read in place: NumPy's buffer of the converted column
// (a view for float64 columns, one copy for the other numeric kinds and missing markers).
struct ColumnBuffer {
  // Owns the memory that `column.values` points into, so it must live for as long as the view is
  // read.
  nb::object array;
  ZScoreColumn column;
};

// A strided view of a one-dimensional float64 array; false for any other layout.
bool view_of(nb::handle array, ZScoreColumn& column) {
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_RECORDS_RO) != 0) throw nb::python_error();
  // The byte stride must be a whole number of doubles to be kept as an element step: 24 bytes
  // become 3, while 12 bytes make the array unusable.
  const bool usable = buffer.ndim == 1 && buffer.itemsize == static_cast<Py_ssize_t>(sizeof(double)) &&
                      buffer.strides[0] % static_cast<Py_ssize_t>(sizeof(double)) == 0;
  if (usable) {
    column.values = static_cast<const double*>(buffer.buf);
    column.rows = static_cast<std::int64_t>(buffer.shape[0]);
    column.stride = buffer.strides[0] / static_cast<Py_ssize_t>(sizeof(double));
  }
  // Ending the buffer request leaves the array's memory in place; the stored pointer stays valid
  // through the reference that `ColumnBuffer` holds.
  PyBuffer_Release(&buffer);
  return usable;
}

ColumnBuffer float_buffer(nb::handle series) {
  nb::handle numpy = common::py::cached_module("numpy");
  ColumnBuffer out;
  out.array = series.attr("to_numpy")("dtype"_a = nb::object(numpy.attr("float64")),
                                      "na_value"_a = nb::object(numpy.attr("nan")));
  if (!view_of(out.array, out.column)) {
    // A layout that `view_of` turns down is asked for in contiguous form and tried once more; the
    // new array replaces the old one because the view now points into it.
    out.array = numpy.attr("ascontiguousarray")(out.array, "dtype"_a = nb::object(numpy.attr("float64")));
    if (!view_of(out.array, out.column)) throw nb::type_error("a numeric column could not be read as float64 values");
  }
  return out;
}

nb::object frame_of(const nb::list& rows, std::initializer_list<const char*> columns) {
  nb::object frame_type = common::py::cached_module("pandas").attr("DataFrame");
  // With no rows the frame has no columns either, so a reader of the result must not count on the
  // column names being there.
  if (nb::len(rows) == 0) return frame_type();
  nb::list names;
  for (const char* name : columns) names.append(name);
  return frame_type(rows, "columns"_a = names);
}

}  // namespace

nb::list ZScore::get_relevant_columns(nb::handle data) {
  nb::object is_numeric = common::py::cached_module("pandas").attr("api").attr("types").attr("is_numeric_dtype");
  nb::list names;
  nb::object dtypes = data.attr("dtypes");
  nb::object columns = data.attr("columns");
  const std::size_t count = nb::len(columns);
  for (std::size_t i = 0; i < count; ++i) {
    // The dtype is fetched by position because `dtypes` is labelled by column name, and a plain
    // integer index could be taken for a label.
    if (nb::cast<bool>(is_numeric(dtypes.attr("iloc")[nb::int_(i)]))) names.append(columns[nb::int_(i)]);
  }
  return names;
}

nb::object ZScore::call(nb::handle dataset, double threshold) const {
  nb::object table = data_state_table(dataset, "z_score");
  const std::size_t rows = nb::len(table);
  nb::list names = get_relevant_columns(table);

  std::vector<nb::object> series;
  std::vector<ColumnBuffer> buffers;
  std::vector<ZScoreColumn> columns;
  for (nb::handle name : names) {
    nb::object column = table[name];
    ColumnBuffer buffer = float_buffer(column);
    // The frame library's own mean and sample standard deviation, missing values skipped:
    // taken natively where they are summed as pandas sums them, else asked of pandas.
    if (auto record = entities::scanner::py::native_numeric_record(column)) {
      buffer.column.mean = record->mean;
      buffer.column.std = record->std;
    } else {
      buffer.column.mean = nb::cast<double>(nb::float_(column.attr("mean")()));
      buffer.column.std = nb::cast<double>(nb::float_(column.attr("std")()));
    }
    columns.push_back(buffer.column);
    series.push_back(std::move(column));
    // Moving the buffer moves the Python reference and not the array's data, so the pointer
    // already copied into `columns` stays valid.
    buffers.push_back(std::move(buffer));
  }

  std::vector<std::vector<std::int64_t>> outliers;
  {
    // The pass reads only raw doubles, which `buffers` keeps alive meanwhile. No Python object may
    // be touched inside this block.
    nb::gil_scoped_release release;
    outliers = z_score_outliers(columns, threshold);
  }

  nb::handle numpy = common::py::cached_module("numpy");
  nb::list issues;
  nb::list summary;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    nb::object name = names[i];
    const std::vector<std::int64_t>& found = outliers[i];
    if (!found.empty()) {
      // The values are taken by position from the original series, so an integer column reports
      // integers and not their float64 conversions.
      nb::object positions = numpy.attr("array")(nb::cast(found), "dtype"_a = nb::object(numpy.attr("int64")));
      nb::object values = series[i].attr("iloc")[positions].attr("tolist")();
      issues.append(nb::make_tuple(kIssueName, name, values));
    }
    nb::set features;
    features.add(name);
    // A column without outliers still gets its row, with 0 issues found; `rows` counts the whole
    // table, missing cells included.
    summary.append(nb::make_tuple(kName, nb::none(), nb::none(), features, nb::set(), rows, found.size(), threshold));
  }
  return nb::make_tuple(nb::none(), frame_of(issues, {"name", "feature", "value"}),
                        frame_of(summary, {"name", "metric", "measure", "features", "segments", "total_issues_tested",
                                           "issues_found", "threshold"}));
}

}  // namespace pellar::engine::implementations::pellar_tests::native::py
