#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/sql/session.hpp"

namespace pellar::common::sql {

// The per-thread session registry: each thread receives its own session, the same one
// on every call, for the life of the registry.
class ScopedSession {
 public:
  explicit ScopedSession(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  /// The calling thread's session.
  std::shared_ptr<Session> get();

  const std::shared_ptr<Engine>& engine() const { return engine_; }

 private:
  std::shared_ptr<Engine> engine_;
  std::mutex mutex_;
  std::map<std::thread::id, std::shared_ptr<Session>> sessions_;
};

}  // namespace pellar::common::sql
