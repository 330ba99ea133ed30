#include "core/db/scan_writers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/sql/encoding.hpp"

namespace pellar::core::db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".scans";

fs::path writers_folder(const std::string& db_file) { return fs::path(db_file + "-writers"); }

std::string host_name() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "host";
  std::string name(buffer);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  return name.empty() ? "host" : name;
}

// This process's writer file of each database file, opened and locked once. A forked
// child shares its parent's open file and lock, so it makes its own file under its own id.
struct WriterFile {
  pid_t pid = 0;
  int fd = -1;
};

std::mutex writers_mutex;
std::unordered_map<std::string, WriterFile>& writers() {
  static auto* files = new std::unordered_map<std::string, WriterFile>();  // lives until exit, with its locks
  return *files;
}

// A new writer file, locked before it gets its name: a recovering process that sees the
// name always finds it locked while this process runs.
int open_writer_file(const std::string& db_file) {
  fs::path folder = writers_folder(db_file);
  std::error_code error;
  fs::create_directory(folder, error);
  ::chmod(folder.c_str(), 0700);
  std::string stem = host_name() + "-" + std::to_string(::getpid()) + "-" + common::sql::short_uuid();
  fs::path hidden = folder / ("." + stem);
  int fd = ::open(hidden.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::rename(hidden.c_str(), (folder / (stem + std::string(kSuffix))).c_str()) != 0) {
    ::close(fd);
    ::unlink(hidden.c_str());
    return -1;
  }
  return fd;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<std::string> read_ids(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut short by the writer's end was never committed
    if (end > start) ids.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

}  // namespace

void note_scan_writer(const std::string& db_file, const std::string& scan_id) {
  if (db_file.empty()) return;
  std::lock_guard lock(writers_mutex);
  WriterFile& file = writers()[db_file];
  if (file.fd < 0 || file.pid != ::getpid()) {
    file.fd = open_writer_file(db_file);  // a parent's descriptor stays open in a child, unused
    file.pid = ::getpid();
  }
  if (file.fd >= 0 && !write_all(file.fd, scan_id + "\n")) {
    ::close(file.fd);
    file.fd = -1;
  }
}

void fail_abandoned_scans(common::sql::Session& session, const std::string& db_file) {
  if (db_file.empty()) return;
  fs::path folder = writers_folder(db_file);
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  struct Abandoned {
    fs::path path;
    int fd;
    std::vector<std::string> ids;
  };
  std::vector<Abandoned> abandoned;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= kSuffix.size() || name.front() == '.' ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
      continue;
    }
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // its writer runs (this process's own file included)
      ::close(fd);
      continue;
    }
    abandoned.push_back({entry.path(), fd, read_ids(fd)});
  }
  try {
    bool any = false;
    for (const Abandoned& writer : abandoned) any = any || !writer.ids.empty();
    if (any) {
      const std::string end_time = common::sql::utc_now_storage();
      session.begin_write();
      for (const Abandoned& writer : abandoned) {
        for (const std::string& id : writer.ids) {
          std::vector<common::sql::Row> status = session.query("SELECT status FROM scan WHERE id = ?", {id});
          if (status.empty() || status[0].empty() || status[0][0] != common::sql::SqlValue(std::string("STARTED"))) {
            continue;
          }
          // A failed scan keeps none of its results: the slices stored before its writer
          // ended go with it.
          for (const char* sql : {"DELETE FROM issue WHERE scan_id = ?", "DELETE FROM issueaggregate WHERE scan_id = ?",
                                  "DELETE FROM metric WHERE scan_id = ?", "DELETE FROM segment WHERE scan_id = ?"}) {
            session.execute(sql, {id});
          }
          session.execute("UPDATE scan SET status = ?, end_time = ? WHERE id = ?",
                          {std::string("FAILED"), end_time, id});
        }
      }
      session.commit();
    }
  } catch (...) {
    for (const Abandoned& writer : abandoned) ::close(writer.fd);
    try {
      session.rollback();
    } catch (...) {
    }
    throw;
  }
  // Files go only once their scans are marked: a recovery that fails leaves them for the next.
  for (const Abandoned& writer : abandoned) {
    ::unlink(writer.path.c_str());
    ::close(writer.fd);
  }
}

}  // namespace pellar::core::db
