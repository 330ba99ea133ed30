#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/db/sql.hpp"

namespace pellar::engine::db::models {

// One row of `telemetry_event`: a usage event cached while the dashboard was
// unreachable. The key is (user_id, session_id, timestamp). The access token is never
// written to the database: the column stays null and the sender attaches the token it
// holds when the event is uploaded.
struct TelemetryEvent {
  std::string user_id;     // 16 bytes
  std::string session_id;  // 16 bytes
  std::string timestamp;   // storage text
  std::optional<std::string> event_type;
  std::optional<std::string> label;
  std::optional<std::string> pellar_token;  // in memory only
};

/// Inserts the events into the session's transaction (no commit); a second event with
/// the same key fails with the database's key violation.
void insert_telemetry_events(Session& session, const std::vector<TelemetryEvent>& events);

/// Every cached event.
std::vector<TelemetryEvent> read_telemetry_events(Session& session);

/// Deletes exactly these events, by key, in the session's transaction (no commit).
void delete_telemetry_events(Session& session, const std::vector<TelemetryEvent>& events);

}  // namespace pellar::engine::db::models
