#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/sql/engine.hpp"
#include "common/sql/migrate.hpp"
#include "common/sql/scoped_session.hpp"
#include "common/sql/session.hpp"

namespace pellar::common::sql {

// A process's database of one kind: its URL, its one engine and per-thread session
// registry (made on first need), and whether it has been migrated in this process. The
// first-use steps run under one mutex, so the engine is made once and the migration never
// runs twice at once; a migration that failed runs again on the next request. Callers
// must not hold the interpreter lock while they wait for it.
class Database {
 public:
  /// Where the migration files are and whether this is a web-API process.
  struct MigrationSettings {
    std::filesystem::path folder;
    bool is_web = false;
  };

  Database(std::string kind, TableSet tables) : kind_(std::move(kind)), tables_(std::move(tables)) {}

  /// Fixes the URL and forgets the engine, the sessions and the migration.
  void use_dsn(std::string dsn);
  std::string dsn();

  std::shared_ptr<Engine> get_engine();
  std::shared_ptr<ScopedSession> get_scoped_session();

  /// Runs the migration once per process (under the mutex; again after a failure) on
  /// `session`. The names of the files that the migration ran are appended to `ran`.
  void ensure_migrated(Session& session, const MigrationSettings& settings, std::vector<std::string>* ran = nullptr);

  /// The calling thread's session; the first call of the process migrates first.
  std::shared_ptr<Session> get_session(const MigrationSettings& settings, std::vector<std::string>* ran = nullptr);

  /// Read without the mutex, so that a caller never waits on it just to ask.
  bool migrated() const { return migrated_.load(); }

  const TableSet& tables() const { return tables_; }

 private:
  std::shared_ptr<Engine> engine_locked();

  std::string kind_;
  TableSet tables_;
  std::mutex mutex_;
  std::string dsn_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<ScopedSession> scoped_session_;
  std::atomic<bool> migrated_ = false;
};

}  // namespace pellar::common::sql
