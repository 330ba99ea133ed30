#pragma once

#include <optional>
#include <utility>

#include "common/py/nb.hpp"
#include "engine/entities/scanner/merge_keys.hpp"

namespace pellar::engine::entities::scanner::py {

// One call of the user's code that produced a state: a random call id (made when it is
// first read), the `state_id` of every state that went into the call (a set made on first
// use, since most calls of a scan take no recorded state), and the function's name.
class FunctionMapping {
 public:
  /// Validates the named fields (`function_id`, `function_arguments`, `function_name`);
  /// absent ones take their defaults (a new UUID, a new empty set, "Anonymous").
  explicit FunctionMapping(nb::kwargs fields);
  /// A record made natively, with a new id; an unset `function_arguments` is made empty
  /// when it is first used.
  FunctionMapping(nb::object function_arguments, nb::str function_name);

  /// The call's id, a new UUID unless one was given.
  const nb::object& function_id() const;
  void set_function_id(nb::object id) { function_id_ = std::move(id); }
  nb::object function_arguments;
  nb::object& arguments_set() {
    if (!function_arguments.is_valid()) function_arguments = nb::set();
    return function_arguments;
  }
  nb::object function_name;
  /// The keys a merge call matched its tables' rows on, where the call was a merge of named
  /// columns; kept for the walks over the lineage, not written into any record.
  std::optional<scanner::MergeKeys> merge_keys;

  /// "function_name", "function_id" (canonical text) and "dataset_function_arguments".
  nb::dict metadata_json() const;
  /// The plain field dump that a state's own dump nests.
  nb::dict field_dump() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  mutable nb::object function_id_;
};

}  // namespace pellar::engine::entities::scanner::py
