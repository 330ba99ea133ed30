/*
 * Reads Python sequences into columns and compares them, either as native doubles or element by
 * element with Python's equality. The form is chosen once, in `read_labels`, and the comparisons
 * branch on the column's `numeric` flag. Numeric work runs on raw buffers with the GIL released,
 * so Python objects are dealt with before that point; object columns need the GIL throughout.
 * Integers become doubles only where no value is altered, and fall back to Python objects
 * otherwise.
 */
#include "core/metrics/py/label_columns.hpp"

#include <nanobind/ndarray.h>

#include <cstring>
#include <string>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/metric_kernels.hpp"

namespace pellar::core::metrics::py {
void require_same_length(std::size_t a, std::size_t b) {
  if (a != b) {
    throw common::InvalidArgument("the two columns differ in length: " + std::to_string(a) + " and " +
                                  std::to_string(b));
  }
}

namespace {

using namespace nb::literals;

nb::object builtins_float(nb::handle value) { return common::py::cached_module("builtins").attr("float")(value); }

// An integer as a double, when the double holds it exactly.
std::optional<double> exact_integer(nb::handle value) {
  // Accepts Python and NumPy integers alike and yields an exact Python int, as a new reference
  // that `integer` takes over.
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) throw nb::python_error();
  nb::object integer = nb::steal(index);
  const double number = PyLong_AsDouble(integer.ptr());
  // -1.0 is both a legitimate result and the error marker, so only the pending exception tells
  // them apart.
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();  // too large for a double: equal to no element of a numeric column
    return std::nullopt;
  }
  // The round trip exposes rounding: 9007199254740993 (2^53 + 1) becomes 9007199254740992.0, which
  // differs from the integer, so no number is returned. 2^53 itself survives and is returned.
  if (!python_equal(nb::steal(PyLong_FromDouble(number)), integer)) return std::nullopt;
  return number;
}

}  // namespace

nb::object as_array(nb::handle values) { return common::py::cached_module("numpy").attr("asarray")(values); }

namespace {

// 64-bit integers as doubles, unless one lies beyond 2^53, where doubles would collide.
template <class Integer>
bool integers_to_doubles(nb::handle array, std::vector<double>& out) {
  // The view must be made while the GIL is held. The loop then touches only the raw buffer and
  // `out`, and `unlocked` is destroyed before `view`, so the view is released with the GIL held
  // again.
  auto view = nb::cast<nb::ndarray<const Integer, nb::ndim<1>, nb::c_contig>>(array);
  const std::span<const Integer> values(view.data(), view.shape(0));
  nb::gil_scoped_release unlocked;
  return integers_as_doubles(values, out);
}

}  // namespace

// Tries the native form first: 64-bit integers through the exactness check, other numeric kinds
// through NumPy's conversion to float64. Whatever is left becomes a list of Python objects.
LabelColumn read_labels(nb::handle values) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object array = as_array(values);
  if (nb::cast<int>(array.attr("ndim")) != 1) array = array.attr("ravel")();
  nb::object dtype = array.attr("dtype");
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  const int itemsize = nb::cast<int>(dtype.attr("itemsize"));
  LabelColumn column;
  if (is_numeric_kind(kind)) {
    if ((kind == "i" || kind == "u") && itemsize == 8) {
      nb::object contiguous = numpy.attr("ascontiguousarray")(array);
      const bool exact = kind == "i" ? integers_to_doubles<std::int64_t>(contiguous, column.storage)
                                     : integers_to_doubles<std::uint64_t>(contiguous, column.storage);
      if (exact) {
        column.numeric = true;
        // `values` points into the vector's heap buffer, which keeps its address when the column
        // is moved to the caller. Resizing `storage` afterwards would leave the span dangling.
        column.values = column.storage;
        return column;
      }
      // Drops what the failed conversion may have written; the column goes on to the object form,
      // where large integers are compared exactly.
      column.storage.clear();
    } else {
      // The array may be a new one made by the conversion, so `owner` has to hold it for as long
      // as `values` points into its buffer.
      column.owner = numpy.attr("ascontiguousarray")(array, "dtype"_a = nb::object(numpy.attr("float64")));
      auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(column.owner);
      column.numeric = true;
      column.values = std::span<const double>(view.data(), view.shape(0));
      return column;
    }
  }
  column.objects = nb::borrow<nb::list>(array.attr("tolist")());
  return column;
}

nb::list column_objects(const LabelColumn& column) {
  if (!column.numeric) return column.objects;
  nb::list objects;
  for (double value : column.values) objects.append(nb::float_(value));
  return objects;
}

std::optional<double> numeric_value(nb::handle value) {
  if (value.is_none() || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) return std::nullopt;
  // NumPy's float64 scalars subclass Python's float and leave here, before the NumPy checks.
  if (PyBool_Check(value.ptr()) || PyFloat_Check(value.ptr())) return nb::cast<double>(builtins_float(value));
  if (PyLong_Check(value.ptr())) return exact_integer(value);
  nb::handle numpy = common::py::cached_module("numpy");
  const int number = PyObject_IsInstance(value.ptr(), numpy.attr("number").ptr());
  const int boolean = PyObject_IsInstance(value.ptr(), numpy.attr("bool_").ptr());
  if (number < 0 || boolean < 0) throw nb::python_error();
  if (number == 0 && boolean == 0) return std::nullopt;
  // Complex scalars also count as `numpy.number`, but have no single double that stands for them.
  const int complex = PyObject_IsInstance(value.ptr(), numpy.attr("complexfloating").ptr());
  if (complex != 0) return std::nullopt;
  const int integer = PyObject_IsInstance(value.ptr(), numpy.attr("integer").ptr());
  if (integer < 0) throw nb::python_error();
  if (integer == 1) return exact_integer(value);
  return nb::cast<double>(builtins_float(value));
}

bool python_equal(nb::handle a, nb::handle b) {
  // `==` may return something other than a bool, so the result goes through a truth test, which
  // can itself raise, for example on an array of several elements.
  PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
  if (result == nullptr) throw nb::python_error();
  const int truth = PyObject_IsTrue(result);
  Py_DECREF(result);
  if (truth < 0) throw nb::python_error();
  return truth == 1;
}

std::vector<std::uint8_t> flags_equal(const LabelColumn& column, nb::handle value) {
  if (column.numeric) {
    std::optional<double> number = numeric_value(value);
    // A value that is no number equals nothing in a numeric column: [0.0, 1.0] against the text
    // "1" gives [0, 0].
    if (!number) return std::vector<std::uint8_t>(column.values.size(), 0);
    nb::gil_scoped_release unlocked;
    return equal_flags(column.values, *number);
  }
  std::vector<std::uint8_t> flags;
  flags.reserve(column.size());
  for (nb::handle element : column.objects) flags.push_back(python_equal(element, value) ? 1 : 0);
  return flags;
}

std::int64_t count_equal(const LabelColumn& pred, const LabelColumn& label) {
  require_same_length(pred.size(), label.size());
  if (pred.numeric && label.numeric) {
    nb::gil_scoped_release unlocked;
    return metrics::count_equal(pred.values, label.values);
  }
  // One object column is enough to bring both sides here. Numeric elements become floats: 1.0 and
  // 0.0 against the objects 1 and "0" count one match.
  nb::list left = column_objects(pred);
  nb::list right = column_objects(label);
  std::int64_t equal = 0;
  for (std::size_t i = 0; i < pred.size(); ++i) equal += python_equal(left[i], right[i]) ? 1 : 0;
  return equal;
}

nb::object flags_to_numpy(const std::vector<std::uint8_t>& flags) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object array = numpy.attr("empty")(flags.size(), "dtype"_a = nb::object(numpy.attr("bool_")));
  auto view = nb::cast<nb::ndarray<bool, nb::ndim<1>, nb::c_contig>>(array);
  // The bytes are copied unchanged into NumPy booleans, so flags must be 0 or 1. An empty vector
  // may have a null data pointer, hence the test.
  if (!flags.empty()) std::memcpy(view.data(), flags.data(), flags.size());
  return array;
}

}  // namespace pellar::core::metrics::py
