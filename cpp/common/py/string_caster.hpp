#pragma once

// A Python `str` read as a `std::string`: the one caster of that type in the Python-facing
// layer (included through common/py/nb.hpp, in place of nanobind's <nanobind/stl/string.h>).
//
// nanobind's own caster copies the text inside its `noexcept` conversion, so a text that
// the memory left could not hold a copy of ended the process (std::terminate) wherever it
// was converted: a bound function's argument, `nb::cast<std::string>`, an item of a list, a
// dict or an optional. Here a copy that fails is remembered instead of thrown there:
// - taken out by the function or cast that asked for it (the cast operators, which nanobind
//   calls outside any `noexcept`), it throws `std::bad_alloc`, and the call raises
//   MemoryError (the binding's translator gives it its sentence);
// - asked for by a container's conversion (each of nanobind's containers asks `can_cast`
//   before it takes an item), it refuses the item with Python's MemoryError pending, which
//   `nb::cast` raises.

#include <Python.h>
#include <nanobind/nanobind.h>

#include <new>
#include <string>
#include <type_traits>

namespace nanobind::detail {

template <>
struct type_caster<std::string> {
  using Value = std::string;
  static constexpr auto Name = const_name("str");
  template <typename T_>
  using Cast = movable_cast_t<T_>;

  template <typename T_>
  bool can_cast() const noexcept {
    if (!out_of_memory) return true;
    PyErr_NoMemory();
    return false;
  }

  bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
    out_of_memory = false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
    if (text == nullptr) {
      // A str whose UTF-8 form Python could not allocate is out of memory too; any other
      // failure (not a str, a lone surrogate) is a value of the wrong kind.
      out_of_memory = PyErr_ExceptionMatches(PyExc_MemoryError) != 0;
      PyErr_Clear();
      return out_of_memory;
    }
    try {
      value.assign(text, static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    return true;
  }

  static handle from_cpp(const std::string& text, rv_policy, cleanup_list*) noexcept {
    return PyUnicode_FromStringAndSize(text.c_str(), static_cast<Py_ssize_t>(text.size()));
  }
  template <typename T_, enable_if_t<std::is_same_v<std::remove_cv_t<T_>, Value>> = 0>
  static handle from_cpp(T_* text, rv_policy policy, cleanup_list* list) {
    if (text == nullptr) return none().release();
    return from_cpp(*text, policy, list);
  }

  explicit operator Value*() { return &held(); }
  explicit operator Value&() { return held(); }
  explicit operator Value&&() { return static_cast<Value&&>(held()); }

  Value value;
  bool out_of_memory = false;

 private:
  Value& held() {
    if (out_of_memory) throw std::bad_alloc();
    return value;
  }
};

}  // namespace nanobind::detail
