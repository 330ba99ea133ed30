#pragma once

#include <optional>
#include <string>

namespace pellar::engine::db {

// Where the process's engine database lives: a URL from the environment, else the default
// file in the per-user data folder, whose private folder is made when it is first used.

struct EngineLocation {
  std::string user_data_dir;
  std::string sqlite_db_path;
};

/// Points the engine database at `configured` (even empty: that URL) or, without one, at
/// the default file, and answers the default folder and file (empty without a home
/// directory: the default database then reports it when it is first used).
EngineLocation settle_engine_location(const std::optional<std::string>& configured);

/// Makes the default database's private folder when `dsn` is the default URL; `NotFound`
/// (why there is no folder) when there is no home directory.
void ensure_default_dir(const std::string& dsn);

}  // namespace pellar::engine::db
