#pragma once

#include <optional>

#include "common/py/nb.hpp"
#include "core/datasets/table.hpp"

// What the data-issue pipeline's comparison step and its single-dataset row checks share.

namespace pellar::core::pipelines::py::data_issues {

/// Whether a category value is one of the missing markers: None, a float NaN, NaT, pd.NA.
bool is_missing(nb::handle value);

/// Python's `left < right`.
bool less(nb::handle left, nb::handle right);

/// A NumPy-typed Series of numbers, truth values or naive date-times (in nanoseconds) as a
/// table column over its values (the array kept in `owner`), or nothing for any other Series.
std::optional<datasets::TableColumn> array_column(nb::handle series, nb::object& owner);

/// How values of types that do not compare with one another are ordered: refused with Python's
/// TypeError (the module's own helpers), or by type (`common::py::ascending_values`: a scan
/// over a column of numbers and the text "n/a" reports its values rather than failing).
enum class MixedTypes { kRefused, kByType };

/// The values of `first` that `second` lacks, each once, ascending; a missing marker is
/// one value shared by both sides and comes last. Every value listed is `first`'s own.
nb::list value_difference(nb::handle first, nb::handle second, MixedTypes mixed = MixedTypes::kRefused);

/// The names of `first` absent from `second`, each once, ascending.
nb::list name_difference(nb::handle first, nb::handle second);

/// The distinct values of a frame's column, as pandas' `unique` gives them.
nb::object column_values(nb::handle frame, nb::handle name);

/// Python's `sorted(values)`.
nb::list sorted(nb::handle values);

/// (nan, nan): the threshold of data issues, which have none.
nb::object nan_pair();

/// A new aggregate of the data issues named `name`.
nb::object new_aggregate(const char* name);

}  // namespace pellar::core::pipelines::py::data_issues
