#include "common/sql/py/json_column.hpp"

#include "common/py/import_cache.hpp"

#include <cmath>
#include <unordered_set>

#include "common/py/json_encoder.hpp"

namespace pellar::common::sql::py {
namespace {

// Objects on the path from the root: a container met again contains itself.
class Walk {
 public:
  nb::object operator()(nb::handle obj) {
    PyObject* raw = obj.ptr();
    bool is_list = PyList_Check(raw) || PyTuple_Check(raw);
    bool is_map = !is_list && PyDict_Check(raw);
    if (is_list || is_map) {
      if (!path_.insert(raw).second) throw nb::value_error("Circular reference detected");
      nb::object walked = is_list ? walk_sequence(obj) : walk_map(obj);
      path_.erase(raw);
      return walked;
    }
    if (PyFloat_Check(raw)) {
      double value = PyFloat_AS_DOUBLE(raw);
      if (std::isnan(value)) return nb::str("nan");
      if (std::isinf(value)) return nb::str(value > 0 ? "inf" : "-inf");
    }
    return nb::borrow(obj);
  }

 private:
  nb::object walk_sequence(nb::handle obj) {
    nb::list walked;
    for (nb::handle item : obj) walked.append((*this)(item));
    return walked;
  }

  nb::object walk_map(nb::handle obj) {
    nb::dict walked;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    nb::object items = nb::borrow(obj);
    while (PyDict_Next(items.ptr(), &position, &key, &value)) {
      nb::object walked_value = (*this)(value);
      walked[nb::handle(key)] = walked_value;
    }
    return walked;
  }

  std::unordered_set<PyObject*> path_;
};

bool is_instance_of(nb::handle obj, const char* module, const char* name) {
  nb::object modules = pellar::common::py::cached_module("sys").attr("modules");
  if (!nb::cast<bool>(modules.attr("__contains__")(module))) return false;
  nb::object type = modules[module].attr(name);
  int result = PyObject_IsInstance(obj.ptr(), type.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

}  // namespace

nb::object walk_object_for_floats(nb::handle obj) { return Walk()(obj); }

nb::object substitute_named_floats(nb::handle obj) {
  // A self-containing value is refused before the copy, which would keep its loop.
  walk_object_for_floats(obj);
  nb::object copy = pellar::common::py::cached_module("copy").attr("deepcopy")(obj);
  return walk_object_for_floats(copy);
}

nb::object numpy_json_value(nb::handle o) {
  if (is_instance_of(o, "numpy", "integer")) return nb::steal(PyNumber_Long(o.ptr()));
  if (is_instance_of(o, "numpy", "floating")) return nb::float_(nb::cast<double>(nb::float_(o)));
  nb::module_ dataclasses = pellar::common::py::cached_module("dataclasses");
  if (nb::cast<bool>(dataclasses.attr("is_dataclass")(o)) && !PyType_Check(o.ptr())) {
    // The record's fields by name (native records keep no instance dictionary).
    nb::dict values;
    for (nb::handle field : dataclasses.attr("fields")(o)) {
      nb::object name = field.attr("name");
      values[name] = nb::getattr(o, name);
    }
    return values;
  }
  return nb::object();
}

std::string json_serializer(nb::handle obj, nb::handle encoder) {
  // The walk makes new lists and mappings and leaves the caller's value as it is, and the
  // writer only reads what is left: no deep copy is needed to keep the value unchanged.
  nb::object text = pellar::common::py::cached_module("json").attr("dumps")(
      walk_object_for_floats(obj), nb::arg("cls") = encoder, nb::arg("allow_nan") = false);
  return nb::cast<std::string>(text);
}

nb::object make_numpy_json_encoder(const char* module) {
  return pellar::common::py::make_json_encoder(
      "NumpyJsonEncoder", module, "Extend default JSON behaviour to support numpy values", &numpy_json_value);
}

}  // namespace pellar::common::sql::py
