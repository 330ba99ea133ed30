/*
 * Converts between Python values and C++: single values to text, number arrays to doubles and
 * back, frames to lists of Series, and distinct values to a sorted list. Text goes through
 * `append_object_text`, which tries exact built-in types before slower attribute lookups. Numbers
 * go through `float64_array`, whose contiguous result `to_doubles` then copies out of NumPy's
 * buffer. Python errors travel on as exceptions, except where a fallback is tried first.
 */
#include "core/datasets/py/column_views.hpp"
#include "common/py/checked_objects.hpp"

#include <cstring>
#include <limits>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "core/datasets/py/date_objects.hpp"

namespace pellar::core::datasets::py {

using common::append_bool_text;
using common::append_float_text;

using namespace nb::literals;

void append_object_text(std::string& out, nb::handle value) {
  PyObject* object = value.ptr();
  if (PyBool_Check(object)) {
    append_bool_text(out, object == Py_True);
    return;
  }
  // Only a plain float stops here; a float subclass such as NumPy's float64 fails the exact check
  // and is written by the `PyFloat_Check` branch further down.
  if (PyFloat_CheckExact(object)) {
    append_float_text(out, PyFloat_AS_DOUBLE(object));
    return;
  }
  if (object == Py_None) {
    out += "None";
    return;
  }
  if (PyLong_CheckExact(object)) {
    // The decimal digits str() writes, without asking the object for a dtype first.
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(object, &overflow);
    // -1 is both a real value and the error return, so it counts as a failure only with an
    // exception set. An integer too large for 64 bits, such as 2**70, leaves this block and ends
    // in `str()`.
    if (overflow == 0 && !(number == -1 && PyErr_Occurred() != nullptr)) {
      common::append_int_text(out, number);
      return;
    }
    PyErr_Clear();
  }
  // A date or naive date-time writes what its str() writes, without the call.
  if (const std::optional<CivilTime> time = civil_time_of(object)) {
    append_civil_text(out, *time);
    return;
  }
  nb::object text;
  if (PyUnicode_Check(object)) {
    text = nb::borrow(value);
  } else if (PyFloat_Check(object) || nb::hasattr(value, "dtype")) {
    // NumPy scalars: floats are widened to double and written as such.
    nb::object dtype = nb::getattr(value, "dtype", nb::none());
    // A NumPy float32 is no Python float, so its dtype kind decides. float32(0.1) is therefore
    // written from the double 0.10000000149011612, while a NumPy integer goes to `str()`.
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
  // The UTF-8 bytes belong to the string object, so `text` has to stay alive until they are
  // appended. A string with a lone surrogate has no UTF-8 form and raises here.
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (utf8 == nullptr) throw nb::python_error();
  out.append(utf8, static_cast<std::size_t>(size));
}

bool numpy_kind_in(nb::handle dtype, std::string_view kinds) {
  // Extension dtypes of pandas also have a `kind`, so the class is checked before the letter is
  // read.
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) return false;
  const auto kind = nb::cast<std::string>(dtype.attr("kind"));
  return kind.size() == 1 && kinds.find(kind[0]) != std::string_view::npos;
}

std::string object_text(nb::handle value) {
  std::string out;
  append_object_text(out, value);
  return out;
}

nb::object float64_array(nb::handle values) {
  nb::module_ numpy = common::py::cached_module("numpy");
  try {
    return numpy.attr("ascontiguousarray")(values, "dtype"_a = nb::object(numpy.attr("float64")));
  } catch (nb::python_error& error) {
    // An array of objects from a nullable column holds pandas' NA (or NaT) in its empty
    // cells, which NumPy cannot read as a number: those cells are NaN, as a float column's are.
    if (!error.matches(PyExc_TypeError)) throw;
    nb::object objects = numpy.attr("asarray")(values, "dtype"_a = "object");
    nb::object missing = common::py::cached_module("pandas").attr("isna")(objects);
    // Without a missing cell the TypeError had another cause, so the first error is raised again.
    if (!common::py::truth(missing.attr("any")())) throw;
    // `asarray` may return the caller's own array, so the NaNs are written into a copy.
    objects = objects.attr("copy")();
    objects[missing] = nb::float_(std::numeric_limits<double>::quiet_NaN());
    return numpy.attr("ascontiguousarray")(objects, "dtype"_a = nb::object(numpy.attr("float64")));
  }
}

std::vector<double> to_doubles(nb::handle values) {
  nb::object array = float64_array(values);
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_C_CONTIGUOUS) != 0) throw nb::python_error();
  // The length is in bytes and a float64 takes 8, so 24 bytes give 3 values; an array of several
  // dimensions comes out flattened row by row.
  std::vector<double> result(static_cast<std::size_t>(buffer.len / 8));
  if (!result.empty()) std::memcpy(result.data(), buffer.buf, result.size() * sizeof(double));
  PyBuffer_Release(&buffer);
  return result;
}

namespace {

// Copies raw bytes, so `T` must have the same size and layout as the NumPy type named by `dtype`.
template <typename T>
nb::object numpy_copy(const std::vector<T>& values, const char* dtype) {
  nb::module_ numpy = common::py::cached_module("numpy");
  nb::object array = numpy.attr("empty")(values.size(), "dtype"_a = nb::object(numpy.attr(dtype)));
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) throw nb::python_error();
  if (!values.empty()) std::memcpy(buffer.buf, values.data(), values.size() * sizeof(T));
  PyBuffer_Release(&buffer);
  return array;
}

}  // namespace

nb::object to_numpy(const std::vector<double>& values) { return numpy_copy(values, "float64"); }

nb::object int64_numpy(const std::vector<std::int64_t>& values) { return numpy_copy(values, "int64"); }

std::vector<nb::object> frame_columns(nb::handle frame) {
  std::vector<nb::object> columns;
  nb::object labels = frame.attr("columns");
  columns.reserve(nb::len(labels));
  if (common::py::truth(labels.attr("is_unique"))) {
    for (nb::handle item : frame.attr("items")()) columns.push_back(nb::borrow<nb::tuple>(item)[1]);
    return columns;
  }
  nb::object iloc = frame.attr("iloc");
  // `slice(None)` is Python's `:`, so each lookup below is `iloc[:, i]` and yields one Series even
  // where labels repeat.
  nb::object all_rows = common::py::cached_module("builtins").attr("slice")(nb::none());
  const auto count = static_cast<std::int64_t>(nb::len(labels));
  for (std::int64_t i = 0; i < count; ++i) columns.push_back(iloc[common::py::tuple_of(all_rows, i)]);
  return columns;
}

nb::list sorted_missing_last(nb::handle values) {
  nb::list present = common::py::new_list();
  bool missing = false;
  // None is held back because Python cannot order it against texts or numbers: "b", None, "a"
  // gives "a", "b", None. Values that cannot be ordered among themselves raise from `sorted`.
  for (nb::handle value : values) {
    if (value.is_none()) {
      missing = true;
    } else {
      present.append(value);
    }
  }
  nb::list sorted = nb::borrow<nb::list>(common::py::cached_module("builtins").attr("sorted")(present));
  if (missing) sorted.append(nb::none());
  return sorted;
}

}  // namespace pellar::core::datasets::py
