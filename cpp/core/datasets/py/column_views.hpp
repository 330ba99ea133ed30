#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// Conversions of Python values at the edge: the text a value is written with, and float64
// arrays to and from NumPy.

/// The text a value is hashed and labelled with: "True"/"False", decimal integers, the
/// shortest float repr (NumPy floats widened to double), "None", the text itself, else str().
void append_object_text(std::string& out, nb::handle value);
std::string object_text(nb::handle value);

/// Whether `dtype` is a NumPy dtype whose one-letter kind is among `kinds` ("iufb" for
/// numbers and truth values, "O" for objects); false for another library's dtype.
bool numpy_kind_in(nb::handle dtype, std::string_view kinds);

/// `values` as a C-contiguous float64 NumPy array; pandas' NA and NaT in an array of objects
/// are NaN.
nb::object float64_array(nb::handle values);
/// A contiguous float64 copy of any sequence of numbers (through `float64_array`).
std::vector<double> to_doubles(nb::handle values);

/// A new one-dimensional float64 (or int64) NumPy array holding `values`.
nb::object to_numpy(const std::vector<double>& values);
nb::object int64_numpy(const std::vector<std::int64_t>& values);

/// The columns of `frame` as series, in column order. Distinct labels are read through the
/// frame's own column cache (a second read of the same frame costs nothing); a frame that
/// repeats a label is read by position.
std::vector<nb::object> frame_columns(nb::handle frame);

/// Distinct values (a mapping's keys, a column's categories) sorted as Python sorts them,
/// None, the missing value, once at the end when it is among them.
nb::list sorted_missing_last(nb::handle values);

}  // namespace pellar::core::datasets::py
