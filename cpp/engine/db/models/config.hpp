#pragma once

#include <optional>
#include <string>

#include "engine/db/session.hpp"

namespace pellar::engine::db::models {

// The key-value table `config`: persistent settings of the installation. Values are JSON
// text; a missing key and a null value both read as nothing.
class Config {
 public:
  static constexpr const char* kCurrentProject = "current-project";
  static constexpr const char* kUuid = "uuid";
  static constexpr const char* kTelemetryEnabled = "telemetry-enabled";

  /// The JSON text stored under `key`, or nothing.
  static std::optional<std::string> get(Session& session, const std::string& key);

  /// Stores `json_value` (nothing: SQL null) under `key` and commits the session.
  static void set(Session& session, const std::string& key, const std::optional<std::string>& json_value);
};

}  // namespace pellar::engine::db::models
