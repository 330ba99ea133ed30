#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// The table operations of the bias-analysis result tables, done by pandas on frames built
// from native rows: frames from columns, average ranks within groups, stable sorts with
// missing values last, and the JSON texts.

/// A frame of `columns` (name, values) in order.
nb::object frame_of(std::initializer_list<std::pair<const char*, nb::object>> columns);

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

/// The frame with a new column: the descending average rank of `column` within each `group`
/// (NaN unranked).
nb::object add_group_rank(nb::handle frame, const char* group, const char* column, const char* name);

/// The frame with the column `name` set to `values` (a new frame; the caller's is unchanged).
nb::object with_column(nb::handle frame, nb::handle name, nb::handle values);
nb::object with_column(nb::handle frame, const char* name, nb::handle values);

/// The frame sorted stably by `keys`, missing values last.
nb::object stable_sort(nb::handle frame, std::initializer_list<const char*> keys, bool ascending);

/// `frame.to_json(orient=orient)`.
nb::object json_of(nb::handle frame, const char* orient);

/// The rows whose `column` is at least `threshold`.
nb::object rows_at_least(nb::handle frame, const char* column, nb::handle threshold);

/// `frame[[names...]]`.
nb::object columns_of(nb::handle frame, std::initializer_list<const char*> names);

/// A text column: `yes` where `column` > `threshold` (NaN never greater), else `no`.
nb::object flag_above(nb::handle frame, const char* column, nb::handle threshold, const char* yes, const char* no);

}  // namespace pellar::core::pipelines::py
