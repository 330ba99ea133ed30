#pragma once

#include <optional>

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// pandas columns backed by pyarrow (`pd.ArrowDtype`: what `read_parquet(dtype_backend=
// "pyarrow")` and `convert_dtypes(dtype_backend="pyarrow")` answer) are read as the pandas
// column of the same values: integers, floats and truth values as pandas' nullable numbers
// and `boolean`, time stamps as datetime64 of their unit (time-zone aware ones in their
// zone), dates as datetime64 midnights, texts as pandas' text type and dictionaries as
// Categoricals (their unused values kept as categories). Missing cells stay missing.

/// Whether `dtype` is a `pd.ArrowDtype`.
bool is_arrow_dtype(nb::handle dtype);

/// The pandas counterpart of a pyarrow-backed Series (same index and name), or nothing for a
/// Series of any other dtype or of an arrow type without one (decimals, lists, durations ...).
std::optional<nb::object> arrow_counterpart(nb::handle series);

}  // namespace pellar::core::datasets::py
