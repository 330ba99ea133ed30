#pragma once

#include <nanobind/nanobind.h>

namespace pellar::core::datasets::py {

namespace nb = nanobind;

/// `pandas.factorize(values)`: the codes and the distinct values in order of first
/// appearance. A NumPy object column of texts one of which UTF-8 cannot encode (a lone
/// surrogate) is factorised through pandas' table of general objects instead of its table
/// of texts, which hashes such a text through a temporary it has already let go of (reading
/// freed memory: distinct texts merged, or the process corrupted). Same codes and values.
nb::tuple factorize_values(nb::handle values);

/// Whether the one-dimensional NumPy object array `objects` holds a text that UTF-8 cannot
/// encode.
bool holds_unencodable_text(nb::handle objects);

}  // namespace pellar::core::datasets::py
