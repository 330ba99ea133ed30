#include "common/py/interned_names.hpp"

#include <unordered_map>

namespace pellar::common::py {

PyObject* interned_name(const char* literal) {
  // By the literal's address: the same literal is the same text. Touched only with the
  // interpreter lock held.
  static std::unordered_map<const char*, PyObject*> names;
  auto found = names.find(literal);
  if (found != names.end()) return found->second;
  PyObject* text = PyUnicode_InternFromString(literal);
  if (text == nullptr) throw nb::python_error();
  names.emplace(literal, text);
  return text;
}

void set_named_item(nb::handle mapping, const char* literal, nb::handle value) {
  if (PyDict_SetItem(mapping.ptr(), interned_name(literal), value.ptr()) != 0) throw nb::python_error();
}

void add_item(nb::handle collection, nb::handle item) {
  if (PySet_CheckExact(collection.ptr()) != 0) {
    if (PySet_Add(collection.ptr(), item.ptr()) != 0) throw nb::python_error();
    return;
  }
  nb::object added = nb::steal(PyObject_CallMethodOneArg(collection.ptr(), interned_name("add"), item.ptr()));
  if (!added.is_valid()) throw nb::python_error();
}

}  // namespace pellar::common::py
