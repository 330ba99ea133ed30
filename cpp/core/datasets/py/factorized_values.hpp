#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <utility>

#include "core/datasets/table.hpp"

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

/// Two columns of one feature (pandas Series, one from each dataset) as codes over their
/// values, matched between the two as Python's equality matches values (as the categorical
/// counts of the default histogram count them): equal values share a code on both sides, and
/// a missing cell has none. A category is read by its codes over its categories, a column of
/// periods, intervals, date-times, numbers or truth values by its factorisation. Each result is
/// a categorical table column whose dictionary holds one text per matched value, compared as
/// texts. Nothing for a column of another kind, or for values Python cannot hash (the counts
/// of the values themselves then say so).
std::optional<std::pair<TableColumn, TableColumn>> matched_value_codes(nb::handle base, nb::handle comparison);

}  // namespace pellar::core::datasets::py
