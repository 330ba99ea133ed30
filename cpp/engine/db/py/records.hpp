#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "engine/db/models/model_test.hpp"
#include "engine/db/models/telemetry_event.hpp"
#include "engine/db/sql.hpp"

namespace pellar::engine::db::py {

// The record classes of the engine database as Python sees them. Each keeps its row in
// the database's own form (JSON columns as JSON text, times as storage text), so that it
// holds no Python object; attributes turn them back into Python values.

/// The base of every engine record class.
struct Base {};

/// A row of `config`.
struct Config : Base {
  std::string key;
  std::optional<std::string> value;  // JSON text

  std::string str() const;
  static nb::object get(Session& session, const std::string& key);
  static void set(Session& session, const std::string& key, nb::handle value);
  static nb::object get_current_project_id(Session& session);
};

/// A row of `test_logs`.
struct ModelTestLogs : Base {
  models::ModelTestLogs row;

  /// A row from Python values: the run id as 16 bytes or a UUID, JSON columns as values,
  /// times as datetimes; None leaves a column empty.
  static ModelTestLogs from_values(nb::handle run_id, nb::handle test_name, nb::handle test_params,
                                   nb::handle test_started, nb::handle test_finished, nb::handle result,
                                   nb::handle project, nb::handle pipeline);

  nb::dict to_json() const;
};

/// A row of `telemetry_event`.
struct TelemetryEvent : Base {
  models::TelemetryEvent row;

  /// A row from Python values; an event without a timestamp is refused (TypeError).
  static TelemetryEvent from_values(nb::handle user_id, nb::handle session_id, nb::handle timestamp,
                                    std::optional<std::string> event_type, std::optional<std::string> label,
                                    std::optional<std::string> pellar_token);

  nb::dict to_json() const;
};

/// A row of `migration`.
struct Migration : Base {
  std::string name;
  std::optional<std::string> date;
};

/// A row of `schema_version`.
struct SchemaVersion : Base {
  long long version = 0;

  std::string repr() const { return "<PELLAR:Schema version " + std::to_string(version) + ">"; }
};

/// Writes a record into the session's transaction.
void add_record(Session& session, nb::handle record);

/// The key under which the binder holds the NumpyJsonEncoder that writes the engine's JSON columns.
inline constexpr const char* kJsonEncoderKey = "engine_db.NumpyJsonEncoder";

/// The JSON text of a value for an engine JSON column (common/sql/py/json_column.hpp).
std::string json_serializer(nb::handle obj);

// Conversions between Python values and the stored forms.
std::optional<std::string> storage_time(nb::handle value);
nb::object python_time(const std::optional<std::string>& stored);
std::optional<std::string> json_text(nb::handle value);
nb::object json_value(const std::optional<std::string>& text);
std::string id_bytes(nb::handle value, const char* column);
nb::object optional_str(const std::optional<std::string>& text);

}  // namespace pellar::engine::db::py
