#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace pellar::engine::db {

// One low-level SQLite connection with the engine's settings: a busy timeout, and the
// SQL function shortuuid(). Values cross it as SqlValue; every outside value is bound
// as a parameter, never spliced into SQL text.

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
using Row = std::vector<SqlValue>;

/// Milliseconds a statement waits for another connection's lock before it fails.
inline constexpr int kBusyTimeoutMs = 5000;

class Connection {
 public:
  /// Opens `target` (a file path, or a "file:" URI when `uri` is true).
  Connection(const std::string& target, bool uri);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Runs one statement and returns its rows.
  std::vector<Row> query(std::string_view sql, const std::vector<SqlValue>& params = {});

  /// Runs every statement of `sql` in turn (no parameters); a piece without a statement
  /// (only a comment) does nothing.
  void run_script(std::string_view sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace pellar::engine::db
