#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py::feature_types {

// Yes-or-no detectors over the values of one column (a list, tuple, set, pandas series or
// NumPy array). The identifier detectors answer False for an empty collection or one with
// a repeated value before they look at any element.

/// The guards the detectors share: a collection with at least one element, and one whose
/// elements are all distinct under Python equality (1, 1.0 and True are one value).
bool collection_not_null(nb::handle iterable);
bool all_elements_unique(nb::handle iterable);
/// A callable of the one argument `iterable` that answers False when the guard fails and
/// `func(iterable)` otherwise.
nb::object check_collection_not_null(nb::object func);
nb::object check_all_elements_unique(nb::object func);

/// Distinct integers (a series or array of int16/32/64 counts by its element type).
bool is_integer_id(nb::handle iterable);
/// Distinct UUID values or texts that read as UUIDs.
bool is_uuid(nb::handle iterable);
/// Distinct texts that are exactly 128 (SHA-512) or 64 (SHA-256) lower-case hex digits.
bool is_sha_512(nb::handle iterable);
bool is_sha_256(nb::handle iterable);
/// One of the four identifier detectors holds.
bool is_id(nb::handle iterable);
/// Every value is a date: datetime64 arrays and series, date and datetime objects, and
/// texts that the date parser reads; anything else (numbers included) is no date.
bool is_datetime(nb::handle iterable);

}  // namespace pellar::common::py::feature_types
