#pragma once

// A Python `str` read as a `std::string`: the one caster of that type in the Python-facing
// layer (included through common/py/nb.hpp, in place of nanobind's <nanobind/stl/string.h>).
//
// nanobind's own caster copies the text inside its `noexcept` conversion, so a text that
// the memory left could not hold a copy of ended the process (std::terminate) wherever it
// was converted: a bound function's argument, `nb::cast<std::string>`, an item of a list, a
// dict or an optional. Here a copy that fails is remembered instead of thrown there, and
// raises MemoryError where the value is taken (common/py/checked_copy.hpp).

#include <Python.h>
#include <nanobind/nanobind.h>

#include <new>
#include <string>

#include "common/py/checked_copy.hpp"

namespace nanobind::detail {

template <>
struct type_caster<std::string> : checked_copy_caster<type_caster<std::string>, std::string> {
  using checked_copy_caster::from_cpp;
  static constexpr auto Name = const_name("str");

  bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
    out_of_memory = false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
    if (text == nullptr) {
      // A str whose UTF-8 form Python could not allocate is out of memory too; any other
      // failure (not a str, a lone surrogate) is a value of the wrong kind.
      out_of_memory = refused_for_memory();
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
};

}  // namespace nanobind::detail
