/*
 * Builds the engine, the session registry and the schema on demand, under one mutex. The registry
 * is made from the engine, and the migration runs on the session of the thread that asks first.
 * Changing the URL drops all this state, so the next call starts again.
 */
#include "engine/db/engine_database.hpp"

#include "engine/db/migrate.hpp"

namespace pellar::engine::db {

EngineDatabase& EngineDatabase::instance() {
  static EngineDatabase database;
  return database;
}

void EngineDatabase::use_dsn(std::string dsn) {
  std::lock_guard lock(mutex_);
  dsn_ = std::move(dsn);
  // This gives up only the object's own share: a caller that still holds the old engine keeps it
  // alive.
  engine_.reset();
  scoped_session_.reset();
  migrated_ = false;
}

std::string EngineDatabase::dsn() {
  std::lock_guard lock(mutex_);
  return dsn_;
}

// The caller must hold mutex_ already; std::mutex is not recursive, so it cannot be locked again
// here.
std::shared_ptr<Engine> EngineDatabase::engine_locked() {
  if (!engine_) engine_ = std::make_shared<Engine>(dsn_);
  return engine_;
}

std::shared_ptr<Engine> EngineDatabase::get_engine() {
  std::lock_guard lock(mutex_);
  return engine_locked();
}

std::shared_ptr<ScopedSession> EngineDatabase::get_scoped_session() {
  std::lock_guard lock(mutex_);
  if (!scoped_session_) scoped_session_ = std::make_shared<ScopedSession>(engine_locked());
  return scoped_session_;
}

std::shared_ptr<Session> EngineDatabase::get_session(const MigrationSettings& settings, std::vector<std::string>* ran) {
  std::lock_guard lock(mutex_);
  if (!scoped_session_) scoped_session_ = std::make_shared<ScopedSession>(engine_locked());
  std::shared_ptr<Session> session = scoped_session_->get();
  if (!migrated_) {
    std::vector<std::string> names = migrate(*session, settings.folder, settings.is_web);
    // Set only after migrate returns, so a run that throws is tried again by the next call.
    migrated_ = true;
    if (ran != nullptr) *ran = std::move(names);
  }
  return session;
}


}  // namespace pellar::engine::db
