#include "engine/db/models/base.hpp"

namespace pellar::engine::db::models {
namespace {

constexpr const char* kCreateAll = R"sql(
CREATE TABLE IF NOT EXISTS config (
  key VARCHAR NOT NULL,
  value JSON,
  PRIMARY KEY (key)
);
CREATE TABLE IF NOT EXISTS migration (
  name TEXT NOT NULL,
  date TIMESTAMP,
  PRIMARY KEY (name)
);
CREATE TABLE IF NOT EXISTS test_logs (
  run_id BLOB NOT NULL,
  test_name VARCHAR,
  test_params JSON,
  test_started TIMESTAMP,
  test_finished TIMESTAMP,
  result JSON,
  project VARCHAR,
  pipeline VARCHAR,
  PRIMARY KEY (run_id)
);
CREATE TABLE IF NOT EXISTS schema_version (
  version INTEGER NOT NULL,
  PRIMARY KEY (version)
);
CREATE TABLE IF NOT EXISTS telemetry_event (
  user_id BLOB NOT NULL,
  session_id BLOB NOT NULL,
  timestamp TIMESTAMP NOT NULL,
  event_type VARCHAR,
  label VARCHAR,
  pellar_token VARCHAR,
  PRIMARY KEY (user_id, session_id, timestamp)
);
)sql";

}  // namespace

void create_all(Session& session) {
  session.execute_script(kCreateAll);
  session.commit();
}

bool any_table_exists(Session& session) {
  auto rows = session.query(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
      "('config', 'migration', 'test_logs', 'schema_version', 'telemetry_event')");
  return std::get<std::int64_t>(rows.at(0).at(0)) > 0;
}

}  // namespace pellar::engine::db::models
