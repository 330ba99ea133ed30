/*
 * Runs migration work for Python callers on top of the `db` functions. Settings and Python objects
 * are handled while the interpreter lock is held, the database call runs in an inner block with
 * the lock released, and the results are turned into a set or logged once that block has ended.
 */
#include "engine/db/py/migrate.hpp"

#include <set>

#include "engine/db/py/db.hpp"

namespace pellar::engine::db::py {

nb::set applied_migration_names(Session& session, const std::vector<common::sql::Migration>& all_migrations,
                                bool is_web) {
  // Collected as C++ strings first, because a Python set may not be touched while the lock is
  // released.
  std::set<std::string> names;
  {
    nb::gil_scoped_release release;
    names = db::get_applied_migrations(session, all_migrations, is_web);
  }
  nb::set applied;
  for (const std::string& name : names) applied.add(nb::str(name.c_str(), name.size()));
  return applied;
}

void execute_packaged_sql_file(Session& session, const std::string& filename) {
  // Fetched before the lock is released, like the settings in the functions below.
  std::filesystem::path folder = migration_settings().folder;
  nb::gil_scoped_release release;
  db::execute_sql_file(session, folder, filename);
}

void apply_pending_migrations(Session& session, const std::filesystem::path& migration_path) {
  EngineDatabase::MigrationSettings settings = migration_settings();
  std::vector<std::string> ran;
  {
    // Whether the database is new is decided by `migrate`, before it creates the tables;
    // applied on its own, the folder's pending files run.
    nb::gil_scoped_release release;
    ran = db::apply_migrations_in_folder(session, migration_path, settings.is_web, false);
  }
  log_applied(settings, ran);
}

void migrate_engine_database(std::shared_ptr<common::sql::Engine>, std::shared_ptr<ScopedSession> session_class) {
  EngineDatabase::MigrationSettings settings = migration_settings();
  std::vector<std::string> ran;
  {
    nb::gil_scoped_release release;
    // The session is taken from the scoped session here, inside the unlocked block.
    ran = db::migrate(*session_class->get(), settings.folder, settings.is_web);
  }
  log_applied(settings, ran);
}

}  // namespace pellar::engine::db::py
