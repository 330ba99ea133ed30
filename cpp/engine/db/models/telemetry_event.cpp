/*
 * Keeps usage events in telemetry_event: they are inserted, read back as a whole, and deleted by
 * key. Neither the insert nor the delete commits, so the caller decides when a batch takes hold.
 */
#include "engine/db/models/telemetry_event.hpp"

namespace pellar::engine::db::models {
namespace {

SqlValue optional_text(const std::optional<std::string>& value) {
  return value ? SqlValue(*value) : SqlValue(std::monostate{});
}

// Text and blobs give their bytes; NULL, like a number, gives nullopt.
std::optional<std::string> text_of(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* blob = std::get_if<Blob>(&value)) return blob->bytes;
  return std::nullopt;
}

}  // namespace

void insert_telemetry_events(Session& session, const std::vector<TelemetryEvent>& events) {
  for (const TelemetryEvent& event : events) {
    session.execute(
        "INSERT INTO telemetry_event (user_id, session_id, timestamp, event_type, label, pellar_token) "
        "VALUES (?, ?, ?, ?, ?, NULL)",
        {Blob{event.user_id}, Blob{event.session_id}, event.timestamp, optional_text(event.event_type),
         optional_text(event.label)});
  }
}

std::vector<TelemetryEvent> read_telemetry_events(Session& session) {
  std::vector<TelemetryEvent> events;
  // The token column is not selected, so pellar_token is nullopt in the events returned here.
  for (const Row& row :
       session.query("SELECT user_id, session_id, timestamp, event_type, label FROM telemetry_event")) {
    TelemetryEvent event;
    event.user_id = text_of(row[0]).value_or("");
    event.session_id = text_of(row[1]).value_or("");
    event.timestamp = text_of(row[2]).value_or("");
    event.event_type = text_of(row[3]);
    event.label = text_of(row[4]);
    events.push_back(std::move(event));
  }
  return events;
}

void delete_telemetry_events(Session& session, const std::vector<TelemetryEvent>& events) {
  for (const TelemetryEvent& event : events) {
    // The ids are bound as blobs, as on insert, because SQLite never finds a blob equal to a text.
    // Events cached after the list was read have other keys and stay; a key that is already gone
    // matches nothing.
    session.execute("DELETE FROM telemetry_event WHERE user_id = ? AND session_id = ? AND timestamp = ?",
                    {Blob{event.user_id}, Blob{event.session_id}, event.timestamp});
  }
}

}  // namespace pellar::engine::db::models
