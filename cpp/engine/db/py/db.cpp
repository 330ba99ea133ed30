/*
 * Connects the engine database to the Python side. Work that touches Python objects, such as
 * reading sys.modules or logging, is done with the interpreter lock held, and database calls run
 * with it released, since they may wait on a mutex. get_session shows the full order: gather
 * settings, release the lock, open and migrate, take the lock back, log.
 */
#include "engine/db/py/db.hpp"

#include "common/py/environ.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/package_folder.hpp"

namespace pellar::engine::db::py {
namespace {

constexpr const char* kDsnVariable = "PELLAR_DSN";

}  // namespace

EngineLocation capture_dsn() {
  // Only the environment the process started with counts: a .env file loaded later
  // cannot move the engine database.
  std::optional<std::string> configured = common::py::get_environ(kDsnVariable);
  nb::gil_scoped_release release;
  return settle_engine_location(configured);
}

void use_dsn(const std::string& dsn) {
  nb::gil_scoped_release release;
  EngineDatabase::instance().use_dsn(dsn);
}

std::string get_dsn() {
  nb::gil_scoped_release release;
  return EngineDatabase::instance().dsn();
}

std::shared_ptr<common::sql::Engine> get_engine() {
  nb::gil_scoped_release release;
  // The default database's folder has to exist before its file can be opened; for another URL this
  // call does nothing.
  ensure_default_dir(EngineDatabase::instance().dsn());
  return EngineDatabase::instance().get_engine();
}

std::shared_ptr<ScopedSession> get_scoped_session() {
  nb::gil_scoped_release release;
  ensure_default_dir(EngineDatabase::instance().dsn());
  return EngineDatabase::instance().get_scoped_session();
}

EngineDatabase::MigrationSettings migration_settings() {
  EngineDatabase::MigrationSettings settings;
  settings.folder = common::py::package_folder() / "engine" / "db" / "migrations";
  nb::object modules = common::py::cached_module("sys").attr("modules");
  // The answer depends on whether pellar_web_api is in sys.modules at this moment; importing it
  // later does not change settings already taken.
  settings.is_web = nb::cast<bool>(modules.attr("__contains__")("pellar_web_api"));
  return settings;
}

void log_applied(const EngineDatabase::MigrationSettings& settings, const std::vector<std::string>& ran) {
  if (!settings.is_web) return;
  static const common::py::Logger logger("pellar_navlet.engine.db.migrate");
  for (const std::string& name : ran) logger.info("Applying " + name);
}

std::shared_ptr<Session> get_session() {
  common::sql::Database& database = EngineDatabase::instance();
  EngineDatabase::MigrationSettings settings;
  // The settings need Python, so they are gathered before the lock is released, and only while a
  // migration may still be due.
  if (!database.migrated()) settings = migration_settings();
  std::vector<std::string> ran;
  std::shared_ptr<Session> session;
  {
    // The interpreter lock is released before the database's own lock is taken, and
    // nothing below needs it back.
    nb::gil_scoped_release release;
    ensure_default_dir(database.dsn());
    session = database.get_session(settings, &ran);
  }
  // The block above has ended, so the interpreter lock is held again, as the logger needs.
  log_applied(settings, ran);
  return session;
}

void close_session() {
  // Going through get_session means that a database not yet migrated is migrated first, even if
  // the session is only to be closed.
  std::shared_ptr<Session> session = get_session();
  nb::gil_scoped_release release;
  session->close();
}

}  // namespace pellar::engine::db::py
