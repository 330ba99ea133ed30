#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::common::sql::py {

// The writer of the JSON columns of both databases: strict JSON in Python's default
// layout (", " and ": ", ASCII only), non-finite floats of lists, tuples and maps written
// as "nan", "inf" and "-inf", NumPy scalars as numbers, dataclass records as objects.

/// The JSON text of `obj`, written with `encoder` (a NumpyJsonEncoder class); the value
/// given is never changed.
std::string json_serializer(nb::handle obj, nb::handle encoder);

/// A deep copy of `obj` with every reachable non-finite float replaced by its name.
nb::object substitute_named_floats(nb::handle obj);

/// The walk behind substitute_named_floats; a value that contains itself is refused.
nb::object walk_object_for_floats(nb::handle obj);

/// What NumpyJsonEncoder writes itself: NumPy numbers as Python numbers and records as
/// their fields (unset for any other value).
nb::object numpy_json_value(nb::handle o);

/// Makes the encoder class (a json.JSONEncoder) for the public module path `module`.
nb::object make_numpy_json_encoder(const char* module);

}  // namespace pellar::common::sql::py
