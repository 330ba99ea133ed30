#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/date_values.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets::py {

// Columns of Python dates: an object column whose values are `datetime.date` or naive
// `datetime.datetime` objects (or missing) is a column of date-times, read without a
// Python call per value. Subclasses (pandas' Timestamp and NaT among them) and time-zone
// aware values are not read here: they keep their own texts and types.

/// Whether `dtype` is NumPy's object type.
bool is_object_type(nb::handle dtype);

/// The fields of an exact `datetime.date` or naive `datetime.datetime`, or nothing.
std::optional<CivilTime> civil_time_of(PyObject* value);

/// Whether the Series `series` is of NumPy's object type and holds dates or naive
/// date-times and missing cells only, at least one date among them, each within the years
/// of datetime64[ns].
bool holds_date_objects(nb::handle series);

/// The values of such a Series as nanoseconds since 1970 (NaT for a missing cell), or
/// nothing for any other Series.
std::optional<std::vector<std::int64_t>> date_object_nanoseconds(nb::handle series);

/// The same values as a date-time column (unnamed, missing where NaT), or nothing.
std::optional<TableColumn> date_object_column(nb::handle series);

}  // namespace pellar::core::datasets::py
