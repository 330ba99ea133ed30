#include "common/py/missing_markers.hpp"

#include <cmath>

#include "common/py/import_cache.hpp"

namespace pellar::common::py {

MissingMarkers::MissingMarkers() {
  nb::handle pandas = cached_module("pandas");
  nb::handle numpy = cached_module("numpy");
  na_ = pandas.attr("NA");
  nat_ = pandas.attr("NaT");
  numpy_floating_ = numpy.attr("floating");
  numpy_datetime_ = numpy.attr("datetime64");
  numpy_timedelta_ = numpy.attr("timedelta64");
}

bool MissingMarkers::is_missing(nb::handle value) const {
  PyObject* object = value.ptr();
  if (object == Py_None || object == na_.ptr() || object == nat_.ptr()) return true;
  if (PyFloat_Check(object)) return std::isnan(PyFloat_AS_DOUBLE(object));
  // Texts, integers and truth values are the common present cells: no type test further.
  if (PyUnicode_Check(object) || PyLong_Check(object) || PyBytes_Check(object)) return false;
  if (PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(numpy_floating_.ptr()))) {
    const double number = PyFloat_AsDouble(object);
    if (number == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return std::isnan(number);
  }
  if (PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(numpy_datetime_.ptr())) ||
      PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(numpy_timedelta_.ptr()))) {
    // NumPy's NaT of either kind is the one value that differs from itself (compared as
    // values: the comparison that answers booleans takes one object as equal to itself).
    nb::object differs = nb::steal(PyObject_RichCompare(object, object, Py_NE));
    if (!differs.is_valid()) throw nb::python_error();
    const int answer = PyObject_IsTrue(differs.ptr());
    if (answer < 0) throw nb::python_error();
    return answer == 1;
  }
  return false;
}

}  // namespace pellar::common::py
