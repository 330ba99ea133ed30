#pragma once

#include <string>

#include "bindings/nb_common.hpp"
#include "common/py/held_objects.hpp"
#include "common/sql/py/json_column.hpp"

namespace pellar::bindings {

// The serializer module of a database (engine.db.serializer, core.db.serializer): its own
// NumpyJsonEncoder class, held under `encoder_key` for the JSON column writer that uses it.
inline void bind_json_column_writer(nb::module_& m, const char* public_module, const char* encoder_key,
                                    std::string (*serializer)(nb::handle)) {
  nb::object encoder = common::sql::py::make_numpy_json_encoder(public_module);
  m.attr("NumpyJsonEncoder") = encoder;
  common::py::hold_object(encoder_key, encoder);
  m.def("json_serializer", serializer, "obj"_a.none(), "The JSON text of a value for a JSON column.");
  m.def("substitute_named_floats", &common::sql::py::substitute_named_floats, "obj"_a.none(),
        "A copy of the value with non-finite floats replaced by their names.");
  m.def("_walk_object_for_floats", &common::sql::py::walk_object_for_floats, "obj"_a.none());
}

}  // namespace pellar::bindings
