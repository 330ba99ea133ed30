#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// The Python edge of the bias-analysis result tables, which are computed over native rows:
// typed frames from their columns, NumPy arrays in and out, and the JSON texts.

/// A missing cell of a text or list column, as pandas shows it.
inline constexpr double kMissingCell = std::numeric_limits<double>::quiet_NaN();

/// One column of a typed frame: its values (an array or a list) and dtype (nullptr: as
/// pandas infers it from the values).
struct TypedColumn {
  const char* name;
  nb::object values;
  const char* dtype;
};

/// A frame of `columns` in order over `index` (None: a plain range).
nb::object typed_frame(std::span<const TypedColumn> columns, nb::handle index);
inline nb::object typed_frame(std::initializer_list<TypedColumn> columns, nb::handle index) {
  return typed_frame(std::span<const TypedColumn>(columns.begin(), columns.size()), index);
}

/// New NumPy arrays holding a copy of the values.
nb::object array_of(std::span<const std::int64_t> values);
nb::object array_of(std::span<const double> values);
/// A new NumPy bool array of 0/1 flags.
nb::object bool_array_of(std::span<const std::uint8_t> flags);

/// The values of an int64 array (or anything NumPy reads as one).
std::vector<std::int64_t> int64_values(nb::handle values);

/// Sets each (name, value) on the store, in order.
void store_results(nb::handle store, std::initializer_list<std::pair<const char*, nb::object>> results);

/// The frame with the column `name` set to `values` (a new frame; the caller's is unchanged).
nb::object with_column(nb::handle frame, nb::handle name, nb::handle values);
nb::object with_column(nb::handle frame, const char* name, nb::handle values);

/// The `__name__` of a measure or metric callable, as a text.
std::string callable_name(nb::handle callable);

/// `frame.to_json(orient=orient)`.
nb::object json_of(nb::handle frame, const char* orient);

}  // namespace pellar::core::pipelines::py
