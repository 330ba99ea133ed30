#include "common/sql/engine.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/database_error.hpp"
#include "common/user_dirs.hpp"

namespace pellar::common::sql {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite://";

// Creates the database file owner-only (0600) before SQLite first opens it. SQLite's locks
// are POSIX record locks, which the kernel drops for the whole process as soon as any
// descriptor of the file is closed: so an existing file is never opened here (another
// connection of this process may hold a transaction on it), and a new one is closed before
// any connection of this process can have locked it. A file that cannot be made is left
// for SQLite to report.
void create_database_file(const std::string& path) {
  static std::mutex creating;
  std::lock_guard lock(creating);
  try {
    common::create_private_file(std::filesystem::path(path));
  } catch (const std::filesystem::filesystem_error&) {
  }
}

}  // namespace

std::optional<std::string> sqlite_file_of(std::string_view dsn) {
  if (dsn.substr(0, kSqlitePrefix.size()) != kSqlitePrefix) return std::nullopt;
  std::string_view rest = dsn.substr(kSqlitePrefix.size());
  if (rest.empty() || rest == "/" || rest == "/:memory:" || rest[0] != '/') return std::nullopt;
  std::string file(rest.substr(1));
  const std::size_t query = file.find('?');
  if (query != std::string::npos) file.resize(query);
  if (file.empty()) return std::nullopt;
  return file;
}

Engine::Engine(std::string dsn, std::string kind) : dsn_(std::move(dsn)), kind_(std::move(kind)) {
  if (dsn_.empty()) throw DatabaseError("Could not parse the database URL: it is empty.");
  if (dsn_.compare(0, kSqlitePrefix.size(), kSqlitePrefix) != 0) {
    throw DatabaseError("Only SQLite database URLs (sqlite://...) are supported for the " + kind_ + " database.");
  }
  std::string rest = dsn_.substr(kSqlitePrefix.size());
  if (rest.empty() || rest == "/" || rest == "/:memory:") {
    static std::atomic<int> counter{0};
    target_ = "file:pellar_" + kind_ + "_memory_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
              "?mode=memory&cache=shared";
    uri_ = true;
    keeper_ = connect();
    return;
  }
  if (rest[0] != '/') throw DatabaseError("Could not parse the database URL: a SQLite URL has no host.");
  file_ = rest.substr(1);
  std::size_t query = file_.find('?');
  if (query != std::string::npos) file_.resize(query);
  if (file_.empty()) throw DatabaseError("Could not parse the database URL: the file path is empty.");
  target_ = file_;
}

Engine::~Engine() = default;

std::unique_ptr<Connection> Engine::connect() const {
  if (file_.empty()) return std::make_unique<Connection>(target_, uri_);
  // SQLite says only "unable to open database file" when the file's folder is missing.
  const std::filesystem::path folder = std::filesystem::path(file_).parent_path();
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    throw DatabaseError("The " + kind_ + " database file " + file_ + " cannot be opened: its folder " +
                        folder.string() +
                        " does not exist. Make the folder, or give a database URL whose file lies "
                        "in an existing folder.");
  }
  create_database_file(file_);
  create_database_file(file_);
  auto connection = std::make_unique<Connection>(target_, uri_);
  // Write-ahead logging: readers never wait for a writer and a writer waits only for the
  // one other writer. The mode stays with the file; where the file system cannot share
  // the log's index, SQLite keeps its rollback journal and the database works as before.
  bool logged_ahead = false;
  try {
    const std::vector<Row> mode = connection->query("PRAGMA journal_mode=WAL");
    logged_ahead = !mode.empty() && !mode.front().empty() && mode.front().front() == SqlValue(std::string("wal"));
  } catch (const DatabaseError&) {
  }
  // With the log, a commit is appended to it and the log reaches the disk at each
  // checkpoint: a crash of the process loses nothing committed, a crash of the machine at
  // most the last commits, and the file stays whole either way. Without this, every commit
  // (a test request makes about six) waits for the disk. The rollback journal keeps full
  // syncs, which it needs to stay whole after a power cut.
  if (logged_ahead) connection->run_script("PRAGMA synchronous=NORMAL");
  return connection;
}

}  // namespace pellar::common::sql
