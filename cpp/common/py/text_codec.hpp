#pragma once

#include <string>
#include <vector>
#include <string_view>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// Python text to and from native strings without loss: lone surrogates (which source text
// may hold) pass through UTF-8 as their three-byte forms, and code points through UTF-32.

/// The UTF-8 bytes of a `str`; `TypeError` for anything else.
inline std::string utf8_of(nb::handle text) {
  if (!PyUnicode_Check(text.ptr())) throw nb::type_error("expected a str");
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
    return std::string(data, static_cast<std::size_t>(size));
  PyErr_Clear();
  nb::object bytes = nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
  if (!bytes.is_valid()) throw nb::python_error();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

inline nb::str str_from_utf8(std::string_view text) {
  PyObject* result = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
  if (result == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(result);
}

/// The UTF-8 bytes of a `str` for showing: lone surrogates become backslash escapes, so
/// the answer is always valid UTF-8.
inline std::string printable_utf8(nb::handle text) {
  if (!PyUnicode_Check(text.ptr())) throw nb::type_error("expected a str");
  nb::object bytes = nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
  if (!bytes.is_valid()) throw nb::python_error();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

/// Whether a `str` holds a lone surrogate (a code point from U+D800 to U+DFFF), which no UTF-8
/// text writes; only texts held two or four bytes a character can.
inline bool holds_lone_surrogate(PyObject* text) {
  const int kind = PyUnicode_KIND(text);
  if (kind == PyUnicode_1BYTE_KIND) return false;
  const void* data = PyUnicode_DATA(text);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 unit = PyUnicode_READ(kind, data, i);
    if (unit >= 0xD800 && unit <= 0xDFFF) return true;
  }
  return false;
}

/// The UTF-8 bytes of `str(value)`.
inline std::string text_of(nb::handle value) { return utf8_of(to_str(value)); }

/// `text_of` of each element of an iterable, in its order.
inline std::vector<std::string> texts_of(nb::handle values) {
  std::vector<std::string> texts;
  for (nb::handle value : values) texts.push_back(text_of(value));
  return texts;
}

/// The code points of a `str`; `TypeError` for anything else.
inline std::u32string ucs4_of(nb::handle text) {
  if (!PyUnicode_Check(text.ptr())) throw nb::type_error("expected a str");
  Py_ssize_t length = PyUnicode_GetLength(text.ptr());
  std::u32string out(static_cast<std::size_t>(length), U'\0');
  if (length > 0 && PyUnicode_AsUCS4(text.ptr(), reinterpret_cast<Py_UCS4*>(out.data()), length, 0) == nullptr) {
    throw nb::python_error();
  }
  return out;
}

inline nb::str str_from_ucs4(std::u32string_view text) {
  PyObject* result = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), static_cast<Py_ssize_t>(text.size()));
  if (result == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(result);
}

}  // namespace pellar::common::py
