#include "core/calculation_handlers/py/sample_arrays.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/py/column_views.hpp"

namespace pellar::core::calculation_handlers::py {
namespace {

using namespace nb::literals;

// The address and length of a contiguous one-dimensional buffer of `itemsize` bytes per item.
template <typename T>
std::span<const T> buffer_span(nb::handle array, const char* what) {
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) throw nb::python_error();
  const bool fits = buffer.itemsize == static_cast<Py_ssize_t>(sizeof(T));
  const T* data = static_cast<const T*>(buffer.buf);
  const auto count = static_cast<std::size_t>(buffer.len / buffer.itemsize);
  PyBuffer_Release(&buffer);
  // NumPy keeps the memory where it is for as long as the array lives.
  if (!fits) throw common::TypeMismatch(std::string("unexpected item size in ") + what);
  return {data, count};
}

}  // namespace

DoubleSample double_sample(nb::handle values) {
  nb::handle numpy = common::py::cached_module("numpy");
  // NumPy's cast to float64 keeps only the real part of a complex number; a measure over
  // such a sample would be a measure of other numbers.
  if (nb::cast<bool>(numpy.attr("iscomplexobj")(values))) {
    std::string name;
    if (nb::hasattr(values, "name") && PyUnicode_Check(nb::object(values.attr("name")).ptr())) {
      name = " '" + common::py::printable_utf8(values.attr("name")) + "'";
    }
    throw common::TypeMismatch("The values" + name +
                               " are complex numbers; a measure needs real numbers (take the real part, the "
                               "imaginary part or the magnitude first).");
  }
  nb::object array = datasets::py::float64_array(values).attr("reshape")(-1);
  return {array, buffer_span<double>(array, "a float64 sample"), nullptr};
}

CodedSample coded_sample(nb::handle values) {
  nb::handle pandas = common::py::cached_module("pandas");
  nb::handle numpy = common::py::cached_module("numpy");
  // factorize takes arrays, Series, Index and extension arrays; other sequences go
  // through an object Series, whose hashing follows Python's equality.
  nb::object source = nb::borrow(values);
  const bool array_like = nb::isinstance(values, numpy.attr("ndarray")) ||
                          nb::isinstance(values, pandas.attr("Series")) ||
                          nb::isinstance(values, pandas.attr("Index")) ||
                          nb::isinstance(values, pandas.attr("api").attr("extensions").attr("ExtensionArray"));
  if (!array_like) source = pandas.attr("Series")(common::py::as_list(values), "dtype"_a = "object");
  nb::object factorized = pandas.attr("factorize")(source);
  nb::object codes = numpy.attr("ascontiguousarray")(factorized[0], "dtype"_a = nb::object(numpy.attr("int64")));
  nb::object uniques = factorized[1];
  return {codes, buffer_span<std::int64_t>(codes, "category codes"), static_cast<std::int64_t>(nb::len(uniques))};
}

}  // namespace pellar::core::calculation_handlers::py
