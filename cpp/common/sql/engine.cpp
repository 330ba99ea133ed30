#include "common/sql/engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "common/sql/database_error.hpp"

namespace pellar::common::sql {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite://";

// Creates the database file owner-only (0600) before SQLite opens it.
void create_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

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
  if (!file_.empty()) create_private_file(file_);
  return std::make_unique<Connection>(target_, uri_);
}

}  // namespace pellar::common::sql
