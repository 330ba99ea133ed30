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

}  // namespace pellar::common::py
