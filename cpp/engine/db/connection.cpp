/*
 * Runs SQL on a SQLite database and turns failures into DatabaseError. A statement object takes
 * its text from the front of the caller's view, which lets a script be run piece by piece, while a
 * query runs just the first statement and returns its rows. The connection is opened without
 * SQLite's own mutex, so two threads must not use it at the same time.
 */
#include "engine/db/connection.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "engine/db/database_error.hpp"
#include "engine/db/encoding.hpp"

namespace pellar::engine::db {
namespace {

void shortuuid_function(sqlite3_context* context, int, sqlite3_value**) {
  std::string text = short_uuid();
  // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because `text` ends with this
  // function.
  sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The message is that of the latest call on the handle, so call this before making another one.
[[noreturn]] void fail(sqlite3* db, int rc) {
  throw DatabaseError(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// A prepared statement that finalises itself.
class Statement {
 public:
  // Compiles the first statement and cuts it off `sql`: "SELECT 1; SELECT 2" leaves " SELECT 2"
  // for the next object.
  Statement(sqlite3* db, std::string_view& sql) : db_(db) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    // The destructor does not run when a constructor throws, but SQLite leaves `stmt_` null on an
    // error, so nothing leaks.
    if (rc != SQLITE_OK) fail(db, rc);
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // True when the text held only blanks or comments, for which SQLite succeeds without making a
  // statement.
  bool empty() const { return stmt_ == nullptr; }

  void bind(const std::vector<SqlValue>& params) {
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt_)) {
      throw DatabaseError("The statement's parameters and the values given differ in number.");
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1.
      int index = static_cast<int>(i) + 1;
      int rc = std::visit(
          [&](const auto& value) -> int {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              return sqlite3_bind_null(stmt_, index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              return sqlite3_bind_int64(stmt_, index, value);
            } else if constexpr (std::is_same_v<T, double>) {
              return sqlite3_bind_double(stmt_, index, value);
            } else if constexpr (std::is_same_v<T, std::string>) {
              return sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
              // An empty blob stays a blob of length zero: std::string's data pointer is not null,
              // and a null one would bind NULL.
              return sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
            }
          },
          params[i]);
      if (rc != SQLITE_OK) fail(db_, rc);
    }
  }

  // The busy timeout covers locks of other connections on a file; a shared in-memory
  // database reports table locks at once, so those are retried here for as long.
  std::vector<Row> run() {
    std::vector<Row> rows;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (true) {
      int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_ROW) {
        rows.push_back(row());
        continue;
      }
      if (rc == SQLITE_DONE) return rows;
      // The low byte is the primary code: 262, the shared-cache lock, & 0xFF is 6, SQLITE_LOCKED.
      // A retry starts the statement over, so it is allowed only while no row was collected;
      // otherwise rows would appear twice.
      if ((rc & 0xFF) == SQLITE_LOCKED && rows.empty() && std::chrono::steady_clock::now() < deadline) {
        // The reset keeps the bound values, so they need no second bind.
        sqlite3_reset(stmt_);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      fail(db_, rc);
    }
  }

 private:
  Row row() {
    Row values;
    int count = sqlite3_column_count(stmt_);
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER: values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i))); break;
        case SQLITE_FLOAT: values.emplace_back(sqlite3_column_double(stmt_, i)); break;
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
          // The length is asked after the text, once any conversion is done, and keeps NUL bytes
          // inside the value.
          values.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))));
          break;
        }
        case SQLITE_BLOB: {
          const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
          std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
          // SQLite returns a null pointer for a blob of length zero, from which a std::string must
          // not be built.
          values.emplace_back(Blob{data == nullptr ? std::string() : std::string(data, size)});
          break;
        }
        default: values.emplace_back(std::monostate{});
      }
    }
    return values;
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

Connection::Connection(const std::string& target, bool uri) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | (uri ? SQLITE_OPEN_URI : 0);
  int rc = sqlite3_open_v2(target.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message is copied before closing because its text belongs to the handle. A failed open
    // can still leave a handle, and the destructor will not run after the throw, so it is closed
    // here.
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    throw DatabaseError("unable to open database file: " + message);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 0);
  // Registers shortuuid() with no arguments and without the deterministic flag, so SQLite does not
  // treat repeated calls as one constant value.
  rc = sqlite3_create_function_v2(db_, "shortuuid", 0, SQLITE_UTF8, nullptr, &shortuuid_function, nullptr, nullptr,
                                  nullptr);
  if (rc != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    sqlite3_close_v2(db_);
    throw DatabaseError(message);
  }
}

Connection::~Connection() { sqlite3_close_v2(db_); }

std::vector<Row> Connection::query(std::string_view sql, const std::vector<SqlValue>& params) {
  Statement statement(db_, sql);
  if (statement.empty()) return {};
  statement.bind(params);
  return statement.run();
}

void Connection::run_script(std::string_view sql) {
  while (!sql.empty()) {
    Statement statement(db_, sql);
    // Reached when only blanks or comments follow the last statement, such as a final newline.
    if (statement.empty()) return;
    // Result rows are dropped. A failure here ends the script, and statements already run stay in
    // effect unless the script opened a transaction itself.
    statement.run();
  }
}

}  // namespace pellar::engine::db
