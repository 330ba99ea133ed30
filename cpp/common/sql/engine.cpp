#include "common/sql/engine.hpp"

#include <sys/statvfs.h>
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

// A "file:" URI of a path: every byte but letters, digits and "-._~/" written as %HH, so
// that no character of the path ("?", "#", "%", a space, a quote) reads as part of the URI.
// An absolute path follows an empty authority ("file://"), so that one that starts with "//"
// is not read as naming a host.
std::string file_uri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

// Whether this process may change the file: both the file and its folder (where SQLite makes
// its journal or its -wal and -shm files) must be writable.
bool writable(const std::string& file, const std::filesystem::path& folder) {
  const std::string place = folder.empty() ? std::string(".") : folder.string();
  return ::access(file.c_str(), W_OK) == 0 && ::access(place.c_str(), W_OK) == 0;
}

// Whether the file lies on a file system mounted read-only.
bool on_read_only_mount(const std::string& file) {
  struct statvfs mount{};
  return ::statvfs(file.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0;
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
    label_ = "The " + kind_ + " database in memory";
    keeper_ = connect();
    return;
  }
  if (rest[0] != '/') throw DatabaseError("Could not parse the database URL: a SQLite URL has no host.");
  file_ = rest.substr(1);
  std::size_t query = file_.find('?');
  if (query != std::string::npos) file_.resize(query);
  if (file_.empty()) throw DatabaseError("Could not parse the database URL: the file path is empty.");
  target_ = file_;
  label_ = "The " + kind_ + " database file " + file_;
}

Engine::~Engine() = default;

std::unique_ptr<Connection> Engine::connect() const {
  if (file_.empty()) return std::make_unique<Connection>(target_, uri_, label_);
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
  // A store this process may not change (on a read-only disk, in a folder of another user)
  // is opened for reading: what it holds can be read, and a write is refused with a sentence
  // before anything changes. On a read-only mount nothing can change the file while it is
  // read, so a file in write-ahead-log mode, which SQLite reads beside a -shm file that
  // cannot be made there, is read as it lies. One that still has its -wal file is never read
  // without it (the log holds its last commits): SQLite then reports the file cannot be opened.
  std::error_code exists_error;
  if (std::filesystem::exists(file_, exists_error) && !writable(file_, folder)) {
    std::string target = file_uri(file_) + "?mode=ro";
    if (on_read_only_mount(file_) && !std::filesystem::exists(file_ + "-wal", exists_error)) target += "&immutable=1";
    return std::make_unique<Connection>(target, true, label_);
  }
  auto connection = std::make_unique<Connection>(target_, uri_, label_);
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
