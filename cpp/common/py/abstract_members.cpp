/*
 * Enforces abstract members through markers kept in class dictionaries. declare_abstract stores
 * the tuple of names on the declaring class; ensure_concrete later walks the resolution order of
 * the instance's type, gathers the names still supplied by their declarer, and either throws or
 * marks the type as concrete.
 */
#include "common/py/abstract_members.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/errors.hpp"

namespace pellar::common::py {
namespace {

constexpr const char* kDeclared = "_pellar_abstract_members";
constexpr const char* kConcrete = "_pellar_concrete";

// The marker names, interned once and kept for the process.
PyObject* interned(const char* name) {
  PyObject* text = PyUnicode_InternFromString(name);
  if (text == nullptr) throw nb::python_error();
  return text;
}

PyObject* own_dict_item(PyTypeObject* type, const char* name) {
  static PyObject* const declared = interned(kDeclared);
  static PyObject* const concrete = interned(kConcrete);
  // Names are matched by address, so callers must pass kDeclared or kConcrete themselves, not an
  // equal string.
  PyObject* key = name == kDeclared ? declared : name == kConcrete ? concrete : nullptr;
  return PyDict_GetItemWithError(type->tp_dict, key);  // borrowed; a str key sets no error
}

}  // namespace

void declare_abstract(nb::handle cls, std::initializer_list<const char*> names) {
  nb::list declared;
  for (const char* name : names) declared.append(nb::str(name));
  nb::setattr(cls, kDeclared, common::py::as_tuple(declared));
  nb::setattr(cls, "__abstractmethods__", nb::frozenset(declared));
}

void ensure_concrete(nb::handle self) {
  auto* type = Py_TYPE(self.ptr());
  // Only the type's own dictionary counts: an inherited marker would let a subclass that declares
  // new abstract members pass unchecked.
  if (own_dict_item(type, kConcrete) != nullptr) return;
  nb::tuple mro = nb::borrow<nb::tuple>(type->tp_mro);
  std::vector<std::string> missing;
  for (nb::handle declaring : mro) {
    PyObject* declared = own_dict_item(reinterpret_cast<PyTypeObject*>(declaring.ptr()), kDeclared);
    if (declared == nullptr) continue;
    for (nb::handle name : nb::borrow<nb::tuple>(declared)) {
      // The supplying class is the first of the order whose own dictionary holds the name.
      nb::handle supplier;
      for (nb::handle candidate : mro) {
        if (PyDict_Contains(reinterpret_cast<PyTypeObject*>(candidate.ptr())->tp_dict, name.ptr()) == 1) {
          supplier = candidate;
          break;
        }
      }
      std::string text = nb::cast<std::string>(name);
      // If Base declares and holds run and Sub defines run, the supplier is Sub and nothing is
      // missing; without Sub's version it is Base, and run is reported. The declaring class must
      // itself hold the name, or no supplier can match it.
      if (supplier.ptr() == declaring.ptr() && std::find(missing.begin(), missing.end(), text) == missing.end()) {
        missing.push_back(text);
      }
    }
  }
  if (missing.empty()) {
    // Only success is stored, so a failing type is examined again on each attempt.
    nb::setattr(nb::handle(reinterpret_cast<PyObject*>(type)), kConcrete, nb::bool_(true));
    return;
  }
  std::sort(missing.begin(), missing.end());
  std::string joined;
  for (const std::string& name : missing) joined += (joined.empty() ? "" : ", ") + name;
  throw TypeMismatch("Can't instantiate abstract class " + nb::cast<std::string>(nb::handle(type).attr("__name__")) +
                     " with abstract method" + (missing.size() > 1 ? "s " : " ") + joined);
}

}  // namespace pellar::common::py
