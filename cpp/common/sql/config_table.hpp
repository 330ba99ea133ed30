#pragma once

#include <optional>
#include <string>

#include "common/sql/session.hpp"

namespace pellar::common::sql {

// The key-value table `config` that both databases keep: persistent settings of the
// installation. Values are JSON text; a missing key and a null value both read as nothing.
class ConfigTable {
 public:
  static constexpr const char* kCurrentProject = "current-project";
  static constexpr const char* kUuid = "uuid";
  static constexpr const char* kTelemetryEnabled = "telemetry-enabled";

  /// The JSON text stored under `key`, or nothing.
  static std::optional<std::string> get(Session& session, const std::string& key);

  /// Stores `json_value` (nothing: SQL null) under `key`, one row per key, and commits.
  static void set(Session& session, const std::string& key, const std::optional<std::string>& json_value);

  /// Stores `json_value` under `key` in the session's transaction, without committing.
  static void put(Session& session, const std::string& key, const std::optional<std::string>& json_value);
};

}  // namespace pellar::common::sql
