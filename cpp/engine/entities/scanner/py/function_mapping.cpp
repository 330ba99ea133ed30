/*
 * Records one call of user code, either validated from keyword fields or made directly from native
 * values. The id and the argument set may both stay unset after construction and are filled in
 * when first asked for, so even const readers such as the dumps can change the object. The garbage
 * collector hooks at the end cover the Python objects it holds.
 */
#include "engine/entities/scanner/py/function_mapping.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/record_errors.hpp"
#include "common/py/uuid.hpp"
#include "engine/entities/scanner/py/record_fields.hpp"

namespace pellar::engine::entities::scanner::py {

FunctionMapping::FunctionMapping(nb::kwargs fields) {
  common::py::RecordErrors errors;
  FieldReader reader(fields, errors);
  // The reader would make a UUID for an absent field, so the guard is what keeps the id unmade
  // until it is read.
  if (reader.given("function_id").is_valid()) function_id_ = reader.uuid("function_id");
  function_arguments = reader.uuid_set("function_arguments");
  function_name = reader.text("function_name", nb::str("Anonymous"));
  errors.raise_if_any("FunctionMapping");
}

FunctionMapping::FunctionMapping(nb::object arguments, nb::str name)
    : function_arguments(std::move(arguments)), function_name(std::move(name)) {}

const nb::object& FunctionMapping::function_id() const {
  // Most calls' ids are never read: the UUID is made at the first reading.
  if (!function_id_.is_valid()) function_id_ = common::py::new_uuid4();
  return function_id_;
}

// An unset argument set is written as an empty list without being created.
nb::dict FunctionMapping::metadata_json() const {
  nb::dict record;
  record["function_name"] = function_name;
  record["function_id"] = nb::str(function_id());
  nb::list arguments;
  if (function_arguments.is_valid()) {
    for (nb::handle argument : function_arguments) arguments.append(nb::str(argument));
  }
  record["dataset_function_arguments"] = arguments;
  return record;
}

nb::dict FunctionMapping::field_dump() const {
  nb::dict record;
  record["function_id"] = function_id();
  // The dump holds the live set and not a copy, so later additions show in it.
  record["function_arguments"] = const_cast<FunctionMapping*>(this)->arguments_set();
  record["function_name"] = function_name;
  return record;
}

int FunctionMapping::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, function_id_, function_arguments, function_name);
}

void FunctionMapping::clear() {
  function_id_.reset();
  function_arguments.reset();
  function_name.reset();
}

}  // namespace pellar::engine::entities::scanner::py
