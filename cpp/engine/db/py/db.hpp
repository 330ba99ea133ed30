#pragma once

#include <memory>
#include <string>

#include "common/py/nb.hpp"
#include "engine/db/engine_location.hpp"
#include "engine/db/sql.hpp"

namespace pellar::engine::db::py {

// The Python face of the process's engine database (module engine.db.db).

using db::EngineLocation;

/// Reads PELLAR_DSN once (present, even empty: that URL; else the default file in the
/// per-user data directory) and fixes it as the process's URL.
EngineLocation capture_dsn();

/// Points the process at another database URL, forgetting engine, sessions and migration.
void use_dsn(const std::string& dsn);

std::string get_dsn();
std::shared_ptr<common::sql::Engine> get_engine();
std::shared_ptr<ScopedSession> get_scoped_session();

/// The calling thread's session; the first call of the process migrates the database.
std::shared_ptr<Session> get_session();
void close_session();

/// The packaged migrations folder and whether a web-API process is running.
EngineDatabase::MigrationSettings migration_settings();

/// Logs "Applying <name>" for each file run in a web-API process.
void log_applied(const EngineDatabase::MigrationSettings& settings, const std::vector<std::string>& ran);

}  // namespace pellar::engine::db::py
