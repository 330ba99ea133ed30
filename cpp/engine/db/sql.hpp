#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/database.hpp"
#include "common/sql/database_error.hpp"
#include "common/sql/engine.hpp"
#include "common/sql/migrate.hpp"
#include "common/sql/scoped_session.hpp"
#include "common/sql/session.hpp"

namespace pellar::engine::db {

// The engine database on the project's one SQL layer (common/sql): the same connections,
// sessions and migration runner as the library's database, with the engine's own tables.

using common::sql::Blob;
using common::sql::Connection;
using common::sql::DatabaseError;
using common::sql::get_applied_migrations;
using common::sql::get_available_migrations;
using common::sql::Migration;
using common::sql::MigrationVersionError;
using common::sql::Row;
using common::sql::ScopedSession;
using common::sql::Session;
using common::sql::SqlValue;

/// An engine for the engine database: its errors name it.
class Engine : public common::sql::Engine {
 public:
  explicit Engine(std::string dsn) : common::sql::Engine(std::move(dsn), "engine") {}
};

/// The process's engine database.
class EngineDatabase {
 public:
  using MigrationSettings = common::sql::Database::MigrationSettings;
  static common::sql::Database& instance();
};

/// Runs the file's statements in the session's transaction, without committing.
void execute_sql_file(Session& session, const std::filesystem::path& folder, const std::string& name);

/// Applies the pending files of `folder` to the engine database.
std::vector<std::string> apply_migrations_in_folder(Session& session, const std::filesystem::path& folder, bool is_web,
                                                    bool is_new_install);

/// The whole run on the engine database: tables, installation id, files.
std::vector<std::string> migrate(Session& session, const std::filesystem::path& folder, bool is_web);

}  // namespace pellar::engine::db
