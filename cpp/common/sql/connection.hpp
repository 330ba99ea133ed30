#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pellar::common::sql {

// One low-level SQLite connection with the settings both databases share: a busy timeout,
// and the SQL function shortuuid(). Values cross it as SqlValue; every outside value is
// bound as a parameter, never spliced into SQL text. Single statements are prepared once
// per connection and reused.

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
using Row = std::vector<SqlValue>;

/// Milliseconds a statement waits for another connection's lock before it fails. Writers
/// keep their transactions short (a scan's rows go in slices), so the longest single
/// write (a migration, a snapshot, one slice on a slow disk) stays far inside it.
inline constexpr int kBusyTimeoutMs = 60000;

class Connection {
 public:
  /// Opens `target` (a file path, or a "file:" URI when `uri` is true).
  Connection(const std::string& target, bool uri);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Runs one statement and returns its rows.
  std::vector<Row> query(std::string_view sql, const std::vector<SqlValue>& params = {});

  /// Runs one statement once per parameter row; with `rowids`, the rowid of each insert is
  /// appended to it.
  void execute_many(std::string_view sql, const std::vector<Row>& param_rows,
                    std::vector<std::int64_t>* rowids = nullptr);

  /// Runs every statement of `sql` in turn (no parameters); a piece without a statement
  /// (only a comment) does nothing.
  void run_script(std::string_view sql);

  /// Whether a transaction is open (SQLite ends one by itself after a full disk or an I/O
  /// error).
  bool in_transaction() const;

 private:
  sqlite3_stmt* prepared(std::string_view sql);

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace pellar::common::sql
