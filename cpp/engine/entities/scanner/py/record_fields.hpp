#pragma once

#include "common/py/nb.hpp"
#include "common/py/record_errors.hpp"

namespace pellar::engine::entities::scanner::py {

// Reads the named fields of a validated record from its keyword arguments: each given
// field is checked against its declared type (errors are collected, not thrown), sets
// and lists are made new for every record, and an absent field takes its default.
class FieldReader {
 public:
  FieldReader(nb::handle fields, common::py::RecordErrors& errors) : fields_(fields), errors_(errors) {}

  /// The given value, or an invalid handle when the field is absent.
  nb::handle given(const char* name) const;

  nb::object required(const char* name);
  nb::object required_int(const char* name);
  nb::object any_or_none(const char* name);
  nb::object uuid(const char* name);
  nb::object uuid_set(const char* name);
  nb::object text(const char* name, nb::object fallback);
  nb::object optional_text(const char* name);
  nb::object text_set(const char* name);
  nb::object text_sequence(const char* name);
  /// A new set of instances of `element_type` (a state kind).
  nb::object instance_set(const char* name, nb::handle element_type);
  /// A new list of instances of `element_type`.
  nb::object instance_list(const char* name, nb::handle element_type);
  /// An instance of `type`, or None (also the default).
  nb::object instance_or_none(const char* name, nb::handle type);

  void error(const char* name, const std::string& message) { errors_.add(name, message); }

 private:
  nb::handle fields_;
  common::py::RecordErrors& errors_;
};

/// The text of a type for messages (`type.__name__`).
std::string kind_name(nb::handle type);

}  // namespace pellar::engine::entities::scanner::py
