/*
 * Maps text keys to Python objects and owns one reference to each. Lookups return a further
 * reference, so a caller's object stays valid after its key is replaced or the table is emptied.
 * Reference counts change here, so callers must hold the GIL.
 */
#include "common/py/held_objects.hpp"

#include <map>
#include <stdexcept>
#include <string>

namespace pellar::common::py {

namespace {
// Owned references, held for the module's life.
std::map<std::string, PyObject*, std::less<>>& held() {
  static auto* objects = new std::map<std::string, PyObject*, std::less<>>();
  return *objects;
}
}  // namespace

void hold_object(std::string_view key, nb::handle value) {
  auto& objects = held();
  auto at = objects.find(key);
  // Taken before the old reference is dropped, so holding the same object again under its key
  // cannot destroy it in between.
  PyObject* owned = nb::borrow(value).release().ptr();
  if (at == objects.end()) {
    objects.emplace(std::string(key), owned);
  } else {
    Py_XDECREF(at->second);
    at->second = owned;
  }
}

nb::object held_object(std::string_view key) {
  auto& objects = held();
  auto at = objects.find(key);
  if (at == objects.end()) throw std::runtime_error("No object is held as '" + std::string(key) + "'.");
  return nb::borrow(at->second);
}

nb::object find_held_object(std::string_view key) {
  auto& objects = held();
  auto at = objects.find(key);
  return at == objects.end() ? nb::object() : nb::borrow(at->second);
}

void release_held_objects() noexcept {
  auto& objects = held();
  for (auto& [key, object] : objects) Py_XDECREF(object);
  objects.clear();
}

}  // namespace pellar::common::py
