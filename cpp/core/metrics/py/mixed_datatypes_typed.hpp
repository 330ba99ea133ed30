#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "core/metrics/mixed_datatypes_catalog.hpp"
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

/// The facts of a typed column, read in place (distinctness only when `uniqueness`).
std::optional<TypedColumnFacts> typed_facts(nb::handle dataset, bool uniqueness = false);

/// An answer of a check as the Python value it gives.
nb::object check_value(CheckValue value);

/// The answer of `check` on a typed column, from the column's facts alone; nothing for any
/// other column.
std::optional<nb::object> typed_check(nb::handle dataset, MixedCheck check);

}  // namespace pellar::core::metrics::py
