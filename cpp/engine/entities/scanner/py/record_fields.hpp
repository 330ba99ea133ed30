#pragma once

#include <span>

#include "common/py/nb.hpp"
#include "common/py/record_errors.hpp"

namespace pellar::engine::entities::scanner::py {

/// One named field a scan hands a record it makes, keyed by its interned name.
struct GivenField {
  PyObject* name;
  PyObject* value;
};

// Where a record's fields come from: the keyword mapping of a call, or the few fields the
// scanner gives natively (borrowed, alive while the record is built), read by the same rules.
class FieldSource {
 public:
  explicit FieldSource(nb::handle mapping) : mapping_(mapping) {}
  explicit FieldSource(std::span<const GivenField> given) : given_(given) {}

  /// The field under the interned `name`, or an invalid handle when it is absent.
  nb::handle find(PyObject* name) const;
  /// The keyword mapping, or the given fields in a new one, for a kind built through its own
  /// `__init__`.
  nb::object as_mapping() const;
  /// Whether the fields are a plain dictionary or given natively: the forms a native kind
  /// is filled from in place.
  bool plain() const { return !mapping_.is_valid() || PyDict_CheckExact(mapping_.ptr()); }

 private:
  nb::handle mapping_;
  std::span<const GivenField> given_;
};

// Reads the named fields of a validated record from its keyword arguments: each given
// field is checked against its declared type (errors are collected, not thrown), sets
// and lists are made new for every record, and an absent field takes its default.
class FieldReader {
 public:
  FieldReader(nb::handle fields, common::py::RecordErrors& errors) : fields_(fields), errors_(errors) {}
  FieldReader(const FieldSource& fields, common::py::RecordErrors& errors) : fields_(fields), errors_(errors) {}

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
  FieldSource fields_;
  common::py::RecordErrors& errors_;
};

/// The text of a type for messages (`type.__name__`).
std::string kind_name(nb::handle type);

}  // namespace pellar::engine::entities::scanner::py
