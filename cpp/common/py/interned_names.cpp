#include "common/py/interned_names.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace pellar::common::py {

PyObject* interned_name(const char* literal) {
  // By the literal's address: the same literal is the same text. Touched only with the
  // interpreter lock held. The records' fields are read by name many times a state, so a
  // direct-mapped front answers a literal met before with one multiply and one compare;
  // the map behind it holds every text made, whichever literals share a slot of the front.
  struct Slot {
    const char* literal = nullptr;
    PyObject* text = nullptr;
  };
  static std::array<Slot, 256> front;
  static std::unordered_map<const char*, PyObject*> names;
  Slot& slot =
      front[static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(literal) * 0x9E3779B97F4A7C15ULL) >> 56)];
  if (slot.literal == literal) return slot.text;
  auto found = names.find(literal);
  if (found == names.end()) {
    PyObject* text = PyUnicode_InternFromString(literal);
    if (text == nullptr) throw nb::python_error();
    found = names.emplace(literal, text).first;
  }
  slot = Slot{literal, found->second};
  return found->second;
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
