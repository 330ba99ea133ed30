#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::core::config::py {

// The data-class protocol of the library's record classes (native classes over typed
// members, record_class.hpp), so that equality, hashing, field order and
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

/// Gives a bound native class the data-class protocol over its `fields` (read and written
/// as attributes): `dataclasses.fields`, `asdict`, `replace` and `is_dataclass` see them in
/// order, and `__repr__`, `__eq__` and `__match_args__` are those a data class writes. The
/// constructor, and with it the class's signature, is the class's own native `__init__`.
void add_record_protocol(nb::handle cls, const std::vector<RecordField>& fields);

/// The data classes' MISSING marker, the left-out value of an optional argument.
nb::object record_missing();

/// The data classes' marker of a default made per record (shown as `<factory>`): the
/// constructor's default for such a field, which the record replaces with a new value.
nb::object record_factory_default();

/// Fails unless `fields` holds `count` fields of which the first `required` have no default.
void check_record_fields(const char* name, const std::vector<RecordField>& fields, std::size_t count,
                         std::size_t required);

/// What a required field of a new record holds when the call left it out: `inspect`'s
/// marker of a parameter without default.
nb::handle record_left_out();

/// The refusal of a new record of the class `name` that was not given the required fields
/// `missing`, among its fields `fields` (in declaration order).
std::string missing_fields_refusal(const std::string& name, const std::vector<std::string>& missing,
                                   const std::vector<std::string>& fields);

/// The names a record class's constructor binds a call by: the class, its fields in
/// declaration order, how many of the first are required, and what each other one holds
/// when left out.
struct RecordCall {
  std::string name;
  std::vector<std::string> fields;
  std::vector<nb::object> annotations;
  std::size_t required = 0;
  std::vector<nb::object> left_out;  // per field; unset for a required one
};

/// The record call of a class named `name` with the field table `fields`.
RecordCall record_call(std::string name, const std::vector<RecordField>& fields, std::size_t required);

/// The values of a call (`args`, `kwargs`) bound to the fields of `call`, in declaration
/// order, with the left-out value of each optional field not given. A call that gives a
/// field twice, too many values by position, a name that is no field or leaves out a
/// required field is refused with a TypeError that says so and lists the fields.
std::vector<nb::object> bound_record_call(const RecordCall& call, nb::handle args, nb::handle kwargs);

/// The refusal of `value` for the field at `index` of `call`, whose kind it is not.
std::string field_value_refusal(const RecordCall& call, std::size_t index, nb::handle value);

/// Makes assigning or deleting any attribute of an instance of `cls` fail as on a frozen
/// data class (`dataclasses.FrozenInstanceError`).
void refuse_assignment(nb::handle cls);

}  // namespace pellar::core::config::py
