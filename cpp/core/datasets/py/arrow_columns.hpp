#pragma once

#include <optional>
#include <string>

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// pandas columns backed by pyarrow (`pd.ArrowDtype`: what `read_parquet(dtype_backend=
// "pyarrow")` and `convert_dtypes(dtype_backend="pyarrow")` answer) are read as the pandas
// column of the same values: integers, floats and truth values as pandas' nullable numbers
// and `boolean`, time stamps as datetime64 of their unit (time-zone aware ones in their
// zone), dates as datetime64 midnights, durations as timedelta64 of their unit, decimals as
// the doubles of their values, a column of the null type as float64 (every cell missing),
// texts as pandas' text type, dictionaries as Categoricals (their unused values kept as
// categories), times of day and bytes as Python objects, and the extension types that name
// a pandas dtype (pandas' periods and intervals, read back from Parquet) as that dtype.
// Missing cells stay missing. Nested types (lists, structs, maps, unions) have none.

/// Whether `dtype` is a `pd.ArrowDtype`.
bool is_arrow_dtype(nb::handle dtype);

/// The pandas counterpart of a pyarrow-backed Series (same index and name), or nothing for a
/// Series of any other dtype or of an arrow type without one (lists, structs, maps ...).
std::optional<nb::object> arrow_counterpart(nb::handle series);

/// The sentence that refuses the Series `series` (labelled `label`) as a dataset column: an
/// arrow type without a pandas counterpart; empty for any other column.
std::string arrow_column_refusal(nb::handle series, nb::handle label);

}  // namespace pellar::core::datasets::py
