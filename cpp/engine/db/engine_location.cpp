#include "engine/db/engine_location.hpp"

#include <filesystem>
#include <mutex>

#include "common/errors.hpp"
#include "common/user_dirs.hpp"
#include "engine/db/sql.hpp"

namespace pellar::engine::db {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDatabaseFile = "pellar_navlet_engine.db";

// The default database's folder; created (private) when the default file is first used.
std::mutex default_dir_mutex;
fs::path default_dir;
std::string default_dsn;
std::string default_error;  // why there is no default folder (no home directory)

}  // namespace

EngineLocation settle_engine_location(const std::optional<std::string>& configured) {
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
  {
    std::lock_guard lock(default_dir_mutex);
    default_dir = dir;
    default_dsn = fallback;
    default_error = error;
  }
  EngineDatabase::instance().use_dsn(configured ? *configured : fallback);
  return {dir.string(), file.string()};
}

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

}  // namespace pellar::engine::db
