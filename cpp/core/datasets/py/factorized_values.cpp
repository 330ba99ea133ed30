#include "core/datasets/py/factorized_values.hpp"

#include <string>

#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

bool holds_unencodable_text(nb::handle objects) {
  Py_buffer buffer;
  if (PyObject_GetBuffer(objects.ptr(), &buffer, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    PyErr_Clear();
    return false;
  }
  const bool cells = buffer.ndim == 1 && buffer.itemsize == static_cast<Py_ssize_t>(sizeof(PyObject*)) &&
                     buffer.format != nullptr && buffer.format[0] == 'O' && buffer.format[1] == '\0';
  bool found = false;
  if (cells) {
    auto* const* values = static_cast<PyObject* const*>(buffer.buf);
    for (Py_ssize_t i = 0; i < buffer.shape[0] && !found; ++i) {
      PyObject* value = values[i];
      if (value == nullptr || !PyUnicode_Check(value)) continue;
      Py_ssize_t size = 0;
      if (PyUnicode_AsUTF8AndSize(value, &size) == nullptr) {
        PyErr_Clear();
        found = true;
      }
    }
  }
  PyBuffer_Release(&buffer);
  return found;
}

nb::tuple factorize_values(nb::handle values) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object dtype = nb::getattr(values, "dtype", nb::none());
  const bool objects_held = !dtype.is_none() && numpy_kind_in(dtype, "O");
  if (!objects_held) return nb::borrow<nb::tuple>(pandas.attr("factorize")(values));
  nb::object objects = numpy.attr("ascontiguousarray")(numpy.attr("asarray")(values, "dtype"_a = "object"));
  if (nb::cast<int>(objects.attr("ndim")) != 1 || !holds_unencodable_text(objects)) {
    return nb::borrow<nb::tuple>(pandas.attr("factorize")(values));
  }
  // One cell that is not a text sends pandas to its table of general objects; it comes last,
  // so its code and its value are the last ones.
  const std::size_t rows = nb::len(objects);
  nb::object extended = numpy.attr("empty")(rows + 1, "dtype"_a = "object");
  extended[nb::slice(nb::int_(0), nb::int_(rows), nb::none())] = objects;
  extended[nb::int_(rows)] = common::py::cached_module("builtins").attr("object")();
  nb::tuple factorized = nb::borrow<nb::tuple>(pandas.attr("factorize")(extended));
  nb::object codes = factorized[0][nb::slice(nb::int_(0), nb::int_(rows), nb::none())];
  nb::object uniques = factorized[1][nb::slice(nb::none(), nb::int_(-1), nb::none())];
  // pandas answers a Series or an Index with an Index of the distinct values.
  if (nb::isinstance(values, pandas.attr("Series")) || nb::isinstance(values, pandas.attr("Index"))) {
    uniques = pandas.attr("Index")(uniques, "dtype"_a = "object");
  }
  return nb::make_tuple(codes, uniques);
}

}  // namespace pellar::core::datasets::py
