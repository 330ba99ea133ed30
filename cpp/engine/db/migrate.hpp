#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "engine/db/session.hpp"

namespace pellar::engine::db {

// Schema migrations of the engine database: the tables are created, the installation id
// stored, then the packaged SQL files not seen yet are applied in order, each in one
// transaction with its `migration` row, and recorded by name.

/// One migration file of the folder.
struct Migration {
  std::string name;
  long long version;  // the first run of digits of the name
  bool webapi;        // the name ends with ".webapi.sql"
  bool operator==(const Migration&) const = default;
};

/// A file name without a digit: "No matching version found for <name>".
class MigrationVersionError : public common::Error {
 public:
  explicit MigrationVersionError(const std::string& message)
      : common::Error(message, common::ErrorKind::kMigrationVersionError) {}
};

/// The "*.sql" files of the folder (none when it does not exist), sorted by version,
/// plain files before their web-API variant; names tie-break for a fixed order.
std::vector<Migration> get_available_migrations(const std::filesystem::path& folder);

/// Names that count as applied: those recorded in `migration`, and the "version" files up
/// to the largest legacy `schema_version` (web-API files only in a web-API process).
std::set<std::string> get_applied_migrations(Session& session, const std::vector<Migration>& all_migrations,
                                             bool is_web);

/// Runs the file's statements (split at ";", blank pieces passed over) in the session's
/// transaction, without committing.
void execute_sql_file(Session& session, const std::filesystem::path& folder, const std::string& name);

/// Applies the pending files of `folder`; on a new install they are only recorded. Each
/// file and its row commit together, or roll back together. Returns the names run.
std::vector<std::string> apply_migrations_in_folder(Session& session, const std::filesystem::path& folder,
                                                    bool is_web, bool is_new_install);

/// The whole run: tables, installation id, files. Returns the names of the files run.
std::vector<std::string> migrate(Session& session, const std::filesystem::path& folder, bool is_web);

}  // namespace pellar::engine::db
