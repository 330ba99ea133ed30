#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::telemetry::py {

/// The marker base of telemetry records.
struct Metric {};

// One usage event of a daemon run (a scan, a test run): a plain mutable record whose six
// fields are taken as given, with its dashboard forms and its database row.
class Event : public Metric {
 public:
  Event(nb::object event_type, nb::object label, nb::object user_id, nb::object session_id, nb::object timestamp,
        nb::object pellar_token);

  nb::object event_type;
  nb::object label;
  nb::object user_id;
  nb::object session_id;
  nb::object timestamp;
  nb::object pellar_token;

  /// A new `TelemetryEvent` row, the ids as their 16 bytes.
  nb::object to_model() const;
  /// The six fields by name, in order, as copies.
  nb::dict to_dict() const;
  /// The dashboard's activity record.
  nb::dict to_json_dict() const;
  /// The activity record as one line of JSON (`json.dumps` defaults).
  nb::object to_json() const;

  /// NotImplemented unless `other` is an Event; else whether all six fields are equal.
  nb::object eq(nb::handle other) const;
  std::string repr() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::telemetry::py
