#pragma once

#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/engine.hpp"
#include "engine/db/scoped_session.hpp"
#include "engine/db/session.hpp"

namespace pellar::engine::db {

// The process's engine database: its URL, its one engine and per-thread session
// registry (made on first need), and whether it has been migrated in this process. The
// first-use steps run under one process-wide mutex, so the engine is made once and the
// migration never runs twice at once; callers must not hold the interpreter lock while
// they wait for it.
class EngineDatabase {
 public:
  /// Where the migration files are and whether this is a web-API process.
  struct MigrationSettings {
    std::filesystem::path folder;
    bool is_web = false;
  };

  static EngineDatabase& instance();

  /// Fixes the URL and forgets the engine, the sessions and the migration.
  void use_dsn(std::string dsn);
  std::string dsn();

  std::shared_ptr<Engine> get_engine();
  std::shared_ptr<ScopedSession> get_scoped_session();

  /// The calling thread's session; the first call of the process migrates first. The
  /// names of the files that the migration ran are appended to `ran`.
  std::shared_ptr<Session> get_session(const MigrationSettings& settings, std::vector<std::string>* ran = nullptr);

  /// Read without the mutex, so that a caller never waits on it just to ask.
  bool migrated() const { return migrated_.load(); }

 private:
  std::shared_ptr<Engine> engine_locked();

  std::mutex mutex_;
  std::string dsn_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<ScopedSession> scoped_session_;
  std::atomic<bool> migrated_ = false;
};

}  // namespace pellar::engine::db
