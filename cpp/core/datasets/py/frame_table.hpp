#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets::py {

// The native table of a pandas frame, built once at the edge: NumPy float64, int64, bool and
// datetime64[ns] columns are borrowed in place (the arrays are kept here), other numeric
// storages are widened once, pandas' nullable numbers and truth values are read over their
// masked arrays' values and flags, time-zone aware date-times as their UTC instants with
// the zone kept for their texts, pyarrow-backed columns as their pandas counterparts
// (`arrow_counterpart`), and every other column (objects, text, categories) is factorised
// by the texts its values are written with, on all cores once the texts are read.

struct FrameTable {
  std::shared_ptr<Table> table = std::make_shared<Table>();
  std::vector<nb::object> owners;  // the arrays whose buffers the table borrows

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The values and missing flags of a column of pandas' nullable integers, floats or truth
/// values (its masked array's own arrays), or nothing for any other column.
struct MaskedArrays {
  nb::object values;
  nb::object flags;
};
std::optional<MaskedArrays> masked_arrays(nb::handle series);

/// A table of every column of `frame`, in column order.
FrameTable frame_table(nb::handle frame);

/// A numeric, boolean or date-time NumPy-typed Series as a table column (its array kept in
/// `owner`), or nothing for any other column.
std::optional<TableColumn> numeric_table_column(nb::handle series, nb::object& owner);

/// A Series of NumPy integers, unsigned integers, floats or booleans as a table column over
/// its values (the array kept in `owner`), or of pandas' nullable numbers or truth values as
/// doubles (NaN missing), or of Decimal values as their doubles (`decimal_numbers`), or
/// nothing for any other column (date-times included: the callers compare those through pandas).
std::optional<TableColumn> number_column(nb::handle series, nb::object& owner);

/// The numbers of an object Series whose present cells are all `decimal.Decimal` values (one
/// at least), each the double `float` makes of it, NaN where a cell is missing (None, a NaN,
/// pandas' NA or NaT, a Decimal NaN): what a database driver hands over for a NUMERIC column,
/// read as the numbers it holds. Nothing for any other column, a column that mixes Decimal
/// values with other present values included, or one holding a signalling NaN.
std::optional<std::vector<double>> decimal_numbers(nb::handle series);

/// `decimal_numbers` of `series` as a float64 Series with its index and name, or nothing.
std::optional<nb::object> decimal_number_series(nb::handle series);

/// A Series of durations (timedelta64 of any unit) as its nanoseconds, with its index and
/// name: int64, or pandas' nullable Int64 where a duration is missing (NaT); nothing for any
/// other Series.
std::optional<nb::object> duration_nanoseconds(nb::handle series);

/// `frame_or_series` with each column outside the labels `kept` (a sequence or None) held as
/// the builders hold it: a pyarrow-backed column as its pandas counterpart (`arrow_counterpart`),
/// durations as their nanoseconds (`duration_nanoseconds`), a column that `decimal_numbers`
/// reads as its float64 Series; the object itself when there is
/// none, a shallow copy otherwise (the caller's frame is left as it is). A column of a nested
/// arrow type is refused (DatasetError, `arrow_column_refusal`), as the builders refuse it.
nb::object with_pandas_columns(nb::handle frame_or_series, nb::handle kept);

/// Whether `dtype` holds date-times: NumPy datetime64 of any unit, or pandas' time-zone
/// aware date-times.
bool is_datetime_type(nb::handle dtype);

/// Whether the Series `series` holds date-times: of a date-time type, or an object Series
/// of Python dates and naive date-times (`holds_date_objects`).
bool holds_datetime_values(nb::handle series);

/// A Series of date-times (naive or time-zone aware, or an object Series of Python dates
/// and naive date-times) as a date-time column of nanoseconds since 1970 in UTC, NaT
/// missing (the array kept in `owner`), or nothing for any other column.
std::optional<TableColumn> datetime_column(nb::handle series, nb::object& owner);

/// A Series of date-times as the float64 Series of their nanoseconds since 1970 in UTC
/// (NaN for NaT), with the same index and name: the numbers the drift measures compare.
nb::object datetime_numbers(nb::handle series);

/// Adds the columns of `frame` (a DataFrame) or the one column of a Series to `table`.
void add_columns(FrameTable& table, nb::handle frame_or_series);

/// A table of one column per Series of `series` (all of one length), or nothing when one of
/// them is no Series or holds a text without a UTF-8 form (a lone surrogate), which only
/// Python reads.
std::optional<FrameTable> series_table(std::initializer_list<nb::handle> series);

/// The labels of a frame's columns, or the one label a Series has as a frame (its name, or 0).
nb::list column_labels(nb::handle frame_or_series);

/// The MD5 number of the labels' texts joined by "|" (the part a checksum adds for the names).
Uint128 labels_number(nb::handle labels);

/// Whether `dtype` is pandas' default text type (`str`: a `StringDtype` whose missing texts
/// are NaN), the type pandas 3 gives the texts it reads or is given as Python texts.
bool is_default_text_type(nb::handle dtype);

/// The name a record keeps of a column's dtype: the default text type as "object", its type
/// before pandas 3, so that a record of the same texts reads the same on either version.
std::string recorded_dtype_name(nb::handle dtype);

/// The values of the Series `series` as a NumPy array (`to_numpy()`), the default text type's
/// as objects with None for a missing text: the array an object column of the same texts gives.
nb::object series_values(nb::handle series);

/// `frame` (one the library has just built) with its columns of the default text type held as
/// objects, None for a missing text: the frames the library answers hold texts so on every
/// pandas version. Changes `frame` in place and answers it.
nb::object with_object_texts(nb::object frame);

/// The missing cell `cell` of the Series `series` as a category: pandas' default text type
/// (`str`, whose missing texts are all NaN) and a categorical column of texts list it as None,
/// the cell a column of texts built with None holds in an object column and on Spark; any other
/// column's cell as it is.
nb::object missing_category(nb::handle series, nb::object cell);

/// Contiguous int64 row positions of a NumPy array or sequence of integers (kept in `owner`).
std::span<const std::int64_t> positions_view(nb::handle positions, nb::object& owner);

}  // namespace pellar::core::datasets::py
