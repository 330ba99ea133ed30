#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "core/metrics/mixed_datatypes_catalog.hpp"
#include "core/metrics/mixed_datatypes_checks.hpp"

namespace pellar::core::metrics::py {

// The mixed-datatypes checks on columns of numbers, truth values and date-times:
// answered from the column's type and a few facts read in place, never per value.

/// 1 or 0, as the checks give a verdict.
inline nb::object flag(bool value) { return nb::int_(value ? 1 : 0); }

/// The facts of a column answered from its type, read in place (distinctness only when
/// `uniqueness`): NumPy floats, integers, truth values and date-times, and pandas' nullable
/// integers, floats and truth values; nothing for any other column (text, objects, other
/// pandas types, unsigned 64-bit numbers, which beyond the signed range read differently,
/// and nullable floats holding a NaN of their own), which is read per value.
std::optional<TypedColumnFacts> typed_facts(nb::handle dataset, bool uniqueness = false);

/// An answer of a check as the Python value it gives.
nb::object check_value(CheckValue value);

/// The answer of `check` on a typed column, from the column's facts alone; nothing for any
/// other column.
std::optional<nb::object> typed_check(nb::handle dataset, MixedCheck check);

}  // namespace pellar::core::metrics::py
