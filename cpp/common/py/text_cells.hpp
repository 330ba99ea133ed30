#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// A Python text as its code units and their width. Python keeps each text in the narrowest
// width that holds it, so two texts are equal exactly when their widths and units are: texts
// compare as Python compares them (lone surrogates included) without being encoded.
struct TextUnits {
  int kind = 0;
  std::string_view units;
  bool operator==(const TextUnits&) const = default;
};

struct TextUnitsHash {
  std::size_t operator()(const TextUnits& text) const {
    return std::hash<std::string_view>()(text.units) ^ static_cast<std::size_t>(text.kind);
  }
};

/// The units of `text`, an exact `str`; they live as long as the text.
inline TextUnits text_units(PyObject* text) {
  const int kind = PyUnicode_KIND(text);
  return {kind,
          std::string_view(static_cast<const char*>(PyUnicode_DATA(text)),
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) * static_cast<std::size_t>(kind))};
}

/// How a cell of a column of texts reads: an exact `str`, a missing value pandas would drop
/// (None, a float NaN), or another value, which the text paths leave to pandas.
enum class TextCell { kText, kMissing, kOther };

inline TextCell text_cell(PyObject* cell) {
  if (cell == Py_None) return TextCell::kMissing;
  if (cell == nullptr) return TextCell::kOther;
  if (PyUnicode_CheckExact(cell)) return TextCell::kText;
  if (PyFloat_CheckExact(cell) && std::isnan(PyFloat_AS_DOUBLE(cell))) return TextCell::kMissing;
  return TextCell::kOther;
}

/// The cells of a column of texts factorised as pandas factorises them: each distinct text a
/// code in order of first appearance, with the first cell holding it, every missing value -1.
struct TextCodes {
  std::vector<std::int64_t> codes;  // one a cell, when asked for
  std::vector<PyObject*> firsts;    // borrowed from the cells
};

/// Calls `read` with the cells of `array` when it is a contiguous one-dimensional NumPy array
/// of objects (the references, borrowed while `read` runs) and answers true; answers false,
/// without calling it, for any other value. The interpreter's lock is held.
template <class Read>
bool read_object_cells(nb::handle array, Read&& read) {
  Py_buffer buffer;
  if (PyObject_GetBuffer(array.ptr(), &buffer, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    PyErr_Clear();
    return false;
  }
  const bool cells = buffer.ndim == 1 && buffer.itemsize == static_cast<Py_ssize_t>(sizeof(PyObject*)) &&
                     buffer.format != nullptr && std::string_view(buffer.format) == "O";
  if (cells) {
    try {
      read(std::span<PyObject* const>(static_cast<PyObject* const*>(buffer.buf),
                                      static_cast<std::size_t>(buffer.shape[0])));
    } catch (...) {
      PyBuffer_Release(&buffer);
      throw;
    }
  }
  PyBuffer_Release(&buffer);
  return cells;
}

/// The codes of `cells` (the references of a NumPy object column) when every cell is a text
/// or a missing value, else nothing; `with_codes` false leaves the codes out (the distinct
/// texts alone). The interpreter's lock is held.
std::optional<TextCodes> factorise_text_cells(std::span<PyObject* const> cells, bool with_codes);

}  // namespace pellar::common::py
