#pragma once

#include <memory>

#include "common/py/nb.hpp"
#include "engine/telemetry/py/base_telemetry.hpp"

namespace pellar::common::sql {
class Session;
}

namespace pellar::engine::db {
using common::sql::Session;
}

namespace pellar::engine::telemetry::py {

// The sender of one daemon run's usage events: it stamps each event with the time in
// UTC and uploads it to the dashboard, logging in on first need; what it cannot upload
// it keeps in the engine database's `telemetry_event` table, or, when that fails too, in
// memory until the next event or the daemon's exit. It never breaks the work it reports
// on, and with no dashboard configured it does nothing at all.
class Telemetry : public BaseTelemetry {
 public:
  static constexpr long kHttpOk = 200;
  static constexpr long kHttpUnauthorised = 401;

  Telemetry(nb::object pellar_token, nb::object session_id, nb::object user_id);

  /// The in-memory cache itself.
  nb::list metrics() const { return metrics_; }
  nb::object user_id() const { return user_id_; }
  nb::object session_id() const { return session_id_; }
  nb::object pellar_token() const { return pellar_token_; }

  /// The dashboard session key, None while none is held.
  nb::object session_key;

  /// Empties the in-memory cache.
  void flush();
  /// Writes the in-memory cache to the database in one commit and empties it.
  void save_all(nb::handle db_session);
  /// Every stored event (a list of `TelemetryEvent`), or None when the read fails.
  nb::object select_all(nb::handle db_session);
  /// Deletes every stored event.
  void delete_all(nb::handle db_session);
  /// Deletes exactly these stored events (the rows that an upload sent).
  void delete_events(nb::handle rows);
  /// Stores one event, or keeps it in memory when the database refuses.
  void save_or_cache_telemetry(nb::handle event);
  /// Logs in when no key is held; the held key, or None.
  nb::object get_session_key();
  void event(nb::object event_type, nb::object label) override;

  /// The sender's logger ("pellar_navlet.engine.telemetry.telemetry").
  static nb::object logger();

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  void upload_or_cache(nb::handle event);

  nb::list metrics_;
  nb::object pellar_token_;
  nb::object session_id_;
  nb::object user_id_;
};

}  // namespace pellar::engine::telemetry::py
