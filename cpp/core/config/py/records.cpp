#include "core/config/py/records.hpp"

#include <string>

#include "common/py/import_cache.hpp"

namespace pellar::core::config::py {

using namespace nb::literals;

nb::object make_record_type(const char* name, const std::vector<RecordField>& fields, nb::dict members,
                            const char* module, const char* doc, RecordOptions options) {
  nb::module_ dataclasses = common::py::cached_module("dataclasses");
  nb::list specs;
  for (const RecordField& field : fields) {
    if (field.list_factory) {
      nb::object builtins_list = common::py::cached_module("builtins").attr("list");
      specs.append(nb::make_tuple(field.name, field.annotation, dataclasses.attr("field")("default_factory"_a = builtins_list)));
    } else if (field.default_value.is_valid()) {
      specs.append(nb::make_tuple(field.name, field.annotation, field.default_value));
    } else {
      specs.append(nb::make_tuple(field.name, field.annotation));
    }
  }
  members["__doc__"] = doc;
  members["__module__"] = module;
  nb::object cls = dataclasses.attr("make_dataclass")(name, specs, "namespace"_a = members, "frozen"_a = options.frozen,
                                                     "eq"_a = options.eq);
  nb::setattr(cls, "__module__", nb::str(module));
  return cls;
}

namespace {

nb::object field_values(nb::handle record) {
  nb::list values;
  for (nb::handle name : nb::getattr(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(record.ptr()))), "__match_args__")) {
    values.append(nb::getattr(record, name));
  }
  return nb::tuple(values);
}

nb::object record_repr(nb::handle self) {
  nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
  std::string text = nb::cast<std::string>(type.attr("__qualname__"));
  text += "(";
  bool first = true;
  for (nb::handle name : nb::getattr(type, "__match_args__")) {
    if (!first) text += ", ";
    first = false;
    text += nb::cast<std::string>(name);
    text += "=";
    text += nb::cast<std::string>(nb::repr(nb::getattr(self, name)));
  }
  text += ")";
  return nb::str(text.c_str(), text.size());
}

nb::object record_eq(nb::handle self, nb::handle other) {
  if (Py_TYPE(self.ptr()) != Py_TYPE(other.ptr())) return nb::borrow(Py_NotImplemented);
  const int equal = PyObject_RichCompareBool(field_values(self).ptr(), field_values(other).ptr(), Py_EQ);
  if (equal < 0) throw nb::python_error();
  return nb::bool_(equal == 1);
}

}  // namespace

void add_record_protocol(nb::handle cls, const std::vector<RecordField>& fields) {
  nb::module_ dataclasses = common::py::cached_module("dataclasses");
  nb::object field_marker = dataclasses.attr("_FIELD");
  nb::dict table;
  nb::list names;
  for (const RecordField& spec : fields) {
    nb::object field;
    if (spec.list_factory) {
      field = dataclasses.attr("field")("default_factory"_a = common::py::cached_module("builtins").attr("list"));
    } else if (spec.default_value.is_valid()) {
      field = dataclasses.attr("field")("default"_a = spec.default_value);
    } else {
      field = dataclasses.attr("field")();
    }
    nb::setattr(field, "name", nb::str(spec.name.c_str()));
    nb::setattr(field, "type", spec.annotation);
    nb::setattr(field, "_field_type", field_marker);
    nb::setattr(field, "kw_only", nb::bool_(false));
    table[spec.name.c_str()] = field;
    names.append(nb::str(spec.name.c_str()));
  }
  nb::setattr(cls, "__dataclass_fields__", table);
  nb::setattr(cls, "__match_args__", nb::tuple(names));
  nb::setattr(cls, "__repr__", nb::cpp_function(&record_repr, nb::is_method(), nb::name("__repr__")));
  nb::setattr(cls, "__eq__", nb::cpp_function(&record_eq, nb::is_method(), nb::name("__eq__"), nb::arg("other")));
}

void add_method(nb::handle cls, const char* name, nb::object function) { nb::setattr(cls, name, function); }

}  // namespace pellar::core::config::py
