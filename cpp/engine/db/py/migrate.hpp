#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/db/sql.hpp"

namespace pellar::engine::db::py {

// The migration functions of module engine.db.migrate on the process's engine database:
// the database work runs with the interpreter lock released.

/// The names of the files that count as applied, as a set. The migration type is spelled out:
/// this namespace has a `Migration` of its own, the stored row (engine/db/py/records.hpp).
nb::set applied_migration_names(Session& session, const std::vector<common::sql::Migration>& all_migrations,
                                bool is_web);

/// Runs the statements of a packaged migration file, without committing.
void execute_packaged_sql_file(Session& session, const std::string& filename);

/// Applies the folder's pending migration files, each in its own transaction.
void apply_pending_migrations(Session& session, const std::filesystem::path& migration_path);

/// Creates the tables, stores the installation id and applies pending migrations.
void migrate_engine_database(std::shared_ptr<common::sql::Engine> engine, std::shared_ptr<ScopedSession> session_class);

}  // namespace pellar::engine::db::py
