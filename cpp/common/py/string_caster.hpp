#pragma once

// A Python `str` read as a `std::string` or a `std::string_view`: the one caster of each in the
// Python-facing layer (included through common/py/nb.hpp, in place of nanobind's
// <nanobind/stl/string.h> and <nanobind/stl/string_view.h>).
//
// nanobind's own caster copies the text inside its `noexcept` conversion, so a text that
// the memory left could not hold a copy of ended the process (std::terminate) wherever it
// was converted: a bound function's argument, `nb::cast<std::string>`, an item of a list, a
// dict or an optional. Here a copy that fails is remembered instead of thrown there, and
// raises MemoryError where the value is taken (common/py/checked_copy.hpp).

#include <Python.h>
#include <nanobind/nanobind.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "common/py/checked_copy.hpp"

namespace nanobind::detail {

/// The UTF-8 form of a `str` (Python keeps it with the str, so it lives as long as `src`), or
/// nothing: a str whose UTF-8 form Python could not allocate is out of memory; any other
/// failure (not a str, a lone surrogate) is a value of the wrong kind.
inline std::optional<std::string_view> utf8_of(handle src, bool& out_of_memory) noexcept {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
  out_of_memory = text == nullptr && refused_for_memory();
  if (text == nullptr) return std::nullopt;
  return std::string_view(text, static_cast<std::size_t>(size));
}

/// A view of the str's own UTF-8 form: nothing is copied, but the form itself may be made for
/// the call (a str of other than ASCII text), and a str whose form could not be made raises
/// MemoryError as a text that could not be copied does.
template <>
struct type_caster<std::string_view> : checked_copy_caster<type_caster<std::string_view>, std::string_view> {
  using checked_copy_caster::from_cpp;
  static constexpr auto Name = const_name("str");

  bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
    const std::optional<std::string_view> text = utf8_of(src, out_of_memory);
    if (text) value = *text;
    return text || out_of_memory;
  }

  static handle from_cpp(std::string_view text, rv_policy, cleanup_list*) noexcept {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  }
};

template <>
struct type_caster<std::string> : checked_copy_caster<type_caster<std::string>, std::string> {
  using checked_copy_caster::from_cpp;
  static constexpr auto Name = const_name("str");

  bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
    const std::optional<std::string_view> text = utf8_of(src, out_of_memory);
    if (!text) return out_of_memory;
    try {
      value.assign(*text);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    return true;
  }

  static handle from_cpp(const std::string& text, rv_policy policy, cleanup_list* cleanup) noexcept {
    return type_caster<std::string_view>::from_cpp(text, policy, cleanup);
  }
};

}  // namespace nanobind::detail
