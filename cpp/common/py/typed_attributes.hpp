#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

// An attribute of a caller's object read as a native value. nanobind's cast of a value of
// the wrong type fails without saying which value it was; these say which attribute of which
// object, and what it should have held.

/// Throws the TypeError of `owner`'s attribute `name` holding `attribute` where `expected`
/// (a phrase: "an integer", "a number") is wanted.
[[noreturn]] void throw_attribute_type_error(nb::handle owner, const char* name, nb::handle attribute,
                                             const char* expected);

/// `attribute`, read from `owner.name`, converted to `T`: a TypeError naming the attribute and
/// `expected` when it is not of a type `T` takes (a MemoryError when converting it ran out).
template <typename T>
T attribute_value(nb::handle owner, const char* name, nb::handle attribute, const char* expected) {
  T value{};
  if (nb::try_cast<T>(attribute, value)) return value;
  if (PyErr_Occurred() != nullptr) throw nb::python_error();
  throw_attribute_type_error(owner, name, attribute, expected);
}

/// `getattr(owner, name, fallback)` converted to `T`, as `attribute_value`.
template <typename T>
T attribute_as(nb::handle owner, const char* name, nb::handle fallback, const char* expected) {
  return attribute_value<T>(owner, name, nb::getattr(owner, nb::str(name), fallback), expected);
}

/// `owner.name` (an AttributeError when it has none) converted to `T`, as `attribute_value`.
template <typename T>
T attribute_as(nb::handle owner, const char* name, const char* expected) {
  return attribute_value<T>(owner, name, nb::getattr(owner, nb::str(name)), expected);
}

}  // namespace pellar::common::py
