#include "engine/db/py/db.hpp"

#include <filesystem>
#include <mutex>

#include "common/errors.hpp"
#include "common/py/environ.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/package_folder.hpp"
#include "common/user_dirs.hpp"

namespace pellar::engine::db::py {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDsnVariable = "PELLAR_DSN";
constexpr const char* kDatabaseFile = "pellar_navlet_engine.db";

// The default database's folder; created (private) when the default file is first used.
std::mutex default_dir_mutex;
fs::path default_dir;
std::string default_dsn;
std::string default_error;  // why there is no default folder (no home directory)

void ensure_default_dir(const std::string& dsn) {
  fs::path dir;
  {
    std::lock_guard lock(default_dir_mutex);
    if (dsn != default_dsn) return;
    if (!default_error.empty()) throw common::NotFound(default_error);
    dir = default_dir;
  }
  common::create_private_directories(dir);
}

}  // namespace

EngineLocation capture_dsn() {
  // Loading the package never fails for want of a home directory: the default database
  // reports it when it is first used.
  fs::path dir;
  std::string error;
  try {
    dir = common::user_data_dir("pellar_navlet");
  } catch (const common::NotFound& missing) {
    error = missing.what();
  }
  fs::path file = dir.empty() ? fs::path() : dir / kDatabaseFile;
  std::string fallback = dir.empty() ? std::string() : "sqlite:///" + file.string();
  std::optional<std::string> configured = common::py::get_environ(kDsnVariable);
  {
    std::lock_guard lock(default_dir_mutex);
    default_dir = dir;
    default_dsn = fallback;
    default_error = error;
  }
  // Only the environment the process started with counts: a .env file loaded later
  // cannot move the engine database.
  nb::gil_scoped_release release;
  EngineDatabase::instance().use_dsn(configured ? *configured : fallback);
  return {dir.string(), file.string()};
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
  log_applied(settings, ran);
  return session;
}

void close_session() {
  std::shared_ptr<Session> session = get_session();
  nb::gil_scoped_release release;
  session->close();
}

}  // namespace pellar::engine::db::py
