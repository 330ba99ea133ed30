/*
 * Holds the engine database's schema and hands it to the shared SQL code in common/sql. The one
 * table set built here serves to create the tables, to ask whether any exist, and to migrate. The
 * functions in the outer namespace are thin forwards that keep the engine's own names for that
 * shared code.
 */
#include "engine/db/models/base.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace pellar::engine::db::models {
namespace {

// IF NOT EXISTS lets the script run again on a filled database. It also means that a column
// changed here does not reach a table that already exists; that takes a migration file.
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

const common::sql::TableSet& engine_tables() {
  // The list names the same five tables as the script, so a table added to one belongs in the
  // other too.
  static const common::sql::TableSet tables{kCreateAll,
                                            {"config", "migration", "test_logs", "schema_version", "telemetry_event"}};
  return tables;
}

void create_all(Session& session) {
  common::sql::create_tables(session, engine_tables());
  // The commit covers the session's whole open transaction, including writes the caller made
  // before this call.
  session.commit();
}

bool any_table_exists(Session& session) { return common::sql::any_table_exists(session, engine_tables()); }

}  // namespace pellar::engine::db::models

namespace pellar::engine::db {

common::sql::Database& EngineDatabase::instance() {
  // A local static is built once, on the first call, even when several threads arrive together.
  static common::sql::Database database("engine", models::engine_tables());
  return database;
}

void execute_sql_file(Session& session, const std::filesystem::path& folder, const std::string& name) {
  common::sql::execute_sql_file(session, folder, name);
}

std::vector<std::string> apply_migrations_in_folder(Session& session, const std::filesystem::path& folder, bool is_web,
                                                    bool is_new_install) {
  return common::sql::apply_migrations_in_folder(session, folder, is_web, is_new_install);
}

std::vector<std::string> migrate(Session& session, const std::filesystem::path& folder, bool is_web) {
  return common::sql::migrate(session, folder, is_web, models::engine_tables());
}

}  // namespace pellar::engine::db
