#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "core/metrics/mixed_datatypes_checks.hpp"

namespace pellar::core::metrics::py {

// The mixed-datatypes checks on columns of NumPy numbers, truth values and date-times:
// answered from the column's type and a few facts read in place, never per value.

/// 1 or 0, as the checks give a verdict.
inline nb::object flag(bool value) { return nb::int_(value ? 1 : 0); }

/// The NumPy type kind of a column answered from its type ("f", "i", "b" or "M"), or an
/// empty text for any other column (text, objects, pandas' own types), which is read per
/// value. Unsigned numbers are read per value: beyond the signed 64-bit range they read
/// differently.
std::string typed_kind(nb::handle dataset);

/// The number of rows of a typed column, for the checks that no entry of one can pass.
std::optional<std::int64_t> typed_rows(nb::handle dataset);

/// The facts of a typed column, read in place (distinctness only when `uniqueness`).
std::optional<TypedColumnFacts> typed_facts(nb::handle dataset, bool uniqueness = false);

/// Facts holding the row count alone.
TypedColumnFacts rows_only(std::int64_t rows);

// The built-in checks' answers on typed columns.
nb::object typed_invalid_dates(const TypedColumnFacts& facts);
nb::object typed_date_formats(const TypedColumnFacts& facts);
nb::object typed_numbers_characters(const TypedColumnFacts& facts);
nb::object typed_no_text(const TypedColumnFacts& facts);
nb::object typed_only_when_empty(const TypedColumnFacts& facts);
nb::object typed_unique_integers(const TypedColumnFacts& facts);

}  // namespace pellar::core::metrics::py
