#include "core/datasets/py/column_views.hpp"

#include <cstring>
#include <string_view>

#include "common/py/import_cache.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "common/value_text.hpp"
#include "core/datasets/numpy_scalars.hpp"

namespace pellar::core::datasets::py {

using common::append_float_text;
using common::append_bool_text;

using namespace nb::literals;

namespace {

// A strided buffer view of a one-dimensional NumPy array (kept alive by `owner`).
bool buffer_view(nb::handle array, ColumnView& view) {
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return false;
  }
  view.data = static_cast<const std::byte*>(buffer.buf);
  view.itemsize = static_cast<int>(buffer.itemsize);
  view.stride = buffer.ndim == 1 ? buffer.strides[0] : buffer.itemsize;
  PyBuffer_Release(&buffer);
  return true;
}

std::vector<std::string>& text_column(FrameColumns& columns, nb::handle series) {
  std::vector<std::string>& texts = columns.texts.emplace_back();
  nb::list values = nb::list(series.attr("astype")("object").attr("tolist")());
  texts.reserve(values.size());
  for (nb::handle value : values) texts.push_back(object_text(value));
  return texts;
}

}  // namespace

void append_object_text(std::string& out, nb::handle value) {
  PyObject* object = value.ptr();
  if (PyBool_Check(object)) {
    append_bool_text(out, object == Py_True);
    return;
  }
  if (PyFloat_CheckExact(object)) {
    append_float_text(out, PyFloat_AS_DOUBLE(object));
    return;
  }
  if (object == Py_None) {
    out += "None";
    return;
  }
  nb::object text;
  if (PyUnicode_Check(object)) {
    text = nb::borrow(value);
  } else if (PyFloat_Check(object) || nb::hasattr(value, "dtype")) {
    // NumPy scalars: floats are widened to double and written as such.
    nb::object dtype = nb::getattr(value, "dtype", nb::none());
    if (PyFloat_Check(object) || (!dtype.is_none() && nb::cast<std::string>(dtype.attr("kind")) == "f")) {
      const double number = PyFloat_AsDouble(object);
      if (number == -1.0 && PyErr_Occurred()) throw nb::python_error();
      append_float_text(out, number);
      return;
    }
    text = nb::str(value);
  } else {
    text = nb::str(value);
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (utf8 == nullptr) throw nb::python_error();
  out.append(utf8, static_cast<std::size_t>(size));
}

std::string object_text(nb::handle value) {
  std::string out;
  append_object_text(out, value);
  return out;
}

namespace {

// A frame whose columns all have one numeric NumPy type is read as one two-dimensional
// array, column views stepping through it (wide frames need no per-column Series).
bool uniform_numeric_columns(nb::handle frame, FrameColumns& columns, std::int64_t count) {
  nb::object dtypes = frame.attr("dtypes");
  if (count < 2 || nb::len(common::py::cached_module("builtins").attr("set")(dtypes)) != 1) return false;
  nb::object dtype = dtypes.attr("iloc")[nb::int_(0)];
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) return false;
  const auto kind = nb::cast<std::string>(dtype.attr("kind"));
  if (kind != "i" && kind != "u" && kind != "f" && kind != "b") return false;
  nb::object array = frame.attr("to_numpy")();
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return false;
  }
  const bool two_dimensional = buffer.ndim == 2;
  const auto* data = static_cast<const std::byte*>(buffer.buf);
  const std::int64_t row_stride = two_dimensional ? buffer.strides[0] : 0;
  const std::int64_t column_stride = two_dimensional ? buffer.strides[1] : 0;
  const int itemsize = static_cast<int>(buffer.itemsize);
  PyBuffer_Release(&buffer);
  if (!two_dimensional) return false;
  const StorageKind storage = kind == "i"   ? StorageKind::kSigned
                              : kind == "u" ? StorageKind::kUnsigned
                              : kind == "f" ? StorageKind::kFloat
                                            : StorageKind::kBool;
  columns.views.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    ColumnView view;
    view.kind = storage;
    view.itemsize = itemsize;
    view.stride = row_stride;
    view.data = data + i * column_stride;
    columns.views.push_back(view);
  }
  columns.owners.push_back(array);
  return true;
}

}  // namespace

FrameColumns dataset_columns(const BasePandasDatasetMixin& dataset, DatasetSegment segment, nb::handle names) {
  return frame_columns(segment_frame(dataset, segment)[names]);
}

FrameColumns frame_columns(nb::handle frame) {
  FrameColumns columns;
  nb::object shape = frame.attr("shape");
  columns.rows = nb::cast<std::int64_t>(shape[nb::int_(0)]);
  const auto count = nb::cast<std::int64_t>(shape[nb::int_(1)]);
  if (uniform_numeric_columns(frame, columns, count)) return columns;
  nb::object numpy_dtype = common::py::cached_module("numpy").attr("dtype");
  nb::object iloc = frame.attr("iloc");
  nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
  columns.views.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    nb::object series = iloc[nb::make_tuple(all_rows, i)];
    nb::object dtype = series.attr("dtype");
    ColumnView view;
    bool native = false;
    if (nb::isinstance(dtype, numpy_dtype)) {
      const auto kind = nb::cast<std::string>(dtype.attr("kind"));
      nb::object array = series.attr("to_numpy")();
      if (kind == "i" || kind == "u" || kind == "f" || kind == "b") {
        view.kind = kind == "i" ? StorageKind::kSigned
                    : kind == "u" ? StorageKind::kUnsigned
                    : kind == "f" ? StorageKind::kFloat
                                  : StorageKind::kBool;
        native = buffer_view(array, view);
      } else if (kind == "M") {
        nb::object unit = common::py::cached_module("numpy").attr("datetime_data")(dtype);
        const std::int64_t per_unit = nanoseconds_per_unit(nb::cast<std::string>(unit[0])) *
                                      nb::cast<std::int64_t>(unit[1]);
        if (per_unit > 0) {
          array = array.attr("view")("int64");
          view.kind = StorageKind::kTimestamp;
          view.nanoseconds_per_unit = per_unit;
          native = buffer_view(array, view);
        }
      }
      if (native) columns.owners.push_back(array);
    }
    if (!native) {
      view = ColumnView{};
      view.kind = StorageKind::kText;
      view.texts = &text_column(columns, series);
    }
    columns.views.push_back(view);
  }
  return columns;
}

std::vector<double> to_doubles(nb::handle values) {
  nb::module_ numpy = common::py::cached_module("numpy");
  nb::object array = numpy.attr("ascontiguousarray")(values, "dtype"_a = numpy.attr("float64"));
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_C_CONTIGUOUS) != 0) throw nb::python_error();
  std::vector<double> result(static_cast<std::size_t>(buffer.len / 8));
  if (!result.empty()) std::memcpy(result.data(), buffer.buf, result.size() * sizeof(double));
  PyBuffer_Release(&buffer);
  return result;
}

nb::object to_numpy(const std::vector<double>& values) {
  nb::module_ numpy = common::py::cached_module("numpy");
  nb::object array = numpy.attr("empty")(values.size(), "dtype"_a = numpy.attr("float64"));
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) throw nb::python_error();
  if (!values.empty()) std::memcpy(buffer.buf, values.data(), values.size() * sizeof(double));
  PyBuffer_Release(&buffer);
  return array;
}

}  // namespace pellar::core::datasets::py
