#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/db/connection.hpp"
#include "engine/db/engine.hpp"

namespace pellar::engine::db {

// A unit of work on the engine database. Writes open a transaction (BEGIN IMMEDIATE, so
// that two writers queue on the busy timeout instead of deadlocking) that lasts until
// commit or rollback; reads outside a transaction see the latest committed data. The
// connection is opened on first use. A session may be used from any thread; its own
// mutex serialises calls.
class Session {
 public:
  explicit Session(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// A read: its rows.
  std::vector<Row> query(std::string_view sql, const std::vector<SqlValue>& params = {});

  /// A write inside the session's transaction (begun when none is open).
  void execute(std::string_view sql, const std::vector<SqlValue>& params = {});

  /// Raw SQL inside the session's transaction.
  void execute_script(std::string_view sql);

  void commit();
  void rollback();

  /// Ends the transaction without committing; the session starts afresh on its next use.
  void close();

  bool in_transaction() const { return in_transaction_; }
  const std::shared_ptr<Engine>& engine() const { return engine_; }

 private:
  Connection& connection();
  void begin();
  void end(const char* statement);

  std::shared_ptr<Engine> engine_;
  std::unique_ptr<Connection> connection_;
  bool in_transaction_ = false;
  std::recursive_mutex mutex_;
};

}  // namespace pellar::engine::db
