#pragma once

#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::config::py {

// Record types of the library (plain data classes of the host's `dataclasses`), made from
// native field tables when the module loads, so that equality, hashing, field order and
// `dataclasses.asdict` behave as for any data class.

/// The key under which the binder holds the BiasParams record class (common/py/held_objects).
inline constexpr const char* kBiasParamsKey = "core.BiasParams";

struct RecordField {
  std::string name;
  nb::object annotation;
  nb::object default_value;  // unset: required
  bool list_factory = false;
};

struct RecordOptions {
  bool frozen = false;
  bool eq = true;
};

/// A new data class `name` of module `module` with `fields`, extra members from `members`
/// (methods are native functions bound as methods) and the documentation `doc`.
nb::object make_record_type(const char* name, const std::vector<RecordField>& fields, nb::dict members,
                            const char* module, const char* doc, RecordOptions options = {});

/// Gives a bound native class the data-class protocol over its `fields` (read and written
/// as attributes): `dataclasses.fields`, `asdict`, `replace` and `is_dataclass` see them in
/// order, and `__repr__`, `__eq__` and `__match_args__` are those a data class writes.
void add_record_protocol(nb::handle cls, const std::vector<RecordField>& fields);

/// Binds `function` as a method named `name` of the class `cls`.
void add_method(nb::handle cls, const char* name, nb::object function);

}  // namespace pellar::core::config::py
