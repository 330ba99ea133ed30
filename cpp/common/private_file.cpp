/*
 * Puts a file in place whole or not at all: the text goes to a hidden temporary file, is flushed,
 * and only then gets its final name through a hard link. The secret functions build on this and
 * check whatever text comes back, whether just made or found on disk.
 */
#include "common/private_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/crypto.hpp"
#include "common/dotenv.hpp"
#include "common/errors.hpp"
#include "common/str_cat.hpp"
#include "common/user_dirs.hpp"

namespace pellar::common {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

void write_all(int fd, std::string_view text, const fs::path& file) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", file, errno);
    }
    // write may take only part of the text, so the loop resumes after the bytes it accepted.
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string write_private_file_once(const fs::path& file, std::string_view contents) {
  if (fs::exists(file)) return read_text_file(file);
  // The temporary file shares the target's folder because a hard link cannot cross file systems.
  std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) fail("cannot create file", pattern, errno);
  fs::path temporary = pattern;
  try {
    write_all(fd, contents, temporary);
    if (::fsync(fd) != 0) fail("cannot write", temporary, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  // link() fails when the name exists, so a writer that came first keeps its file whole.
  int linked = ::link(temporary.c_str(), file.c_str());
  // Saved at once, since the unlink that follows may overwrite errno.
  int error = errno;
  ::unlink(temporary.c_str());
  if (linked == 0) return std::string(contents);
  if (error == EEXIST) return read_text_file(file);
  fail("cannot create file", file, error);
}

namespace {

std::string checked_secret(const fs::path& file, std::string text) {
  // The decoded bytes serve only for the length check; callers get the Base64 text as stored.
  std::optional<std::string> key = base64url_decode(text);
  if (!key || key->size() != 32) throw InvalidArgument(str_cat("The key file ", file.string(), " is damaged."));
  return text;
}

}  // namespace

std::string read_or_create_secret(const fs::path& file) {
  create_private_directories(file.parent_path());
  // Fresh bytes are drawn on each call and dropped when the file already exists.
  return checked_secret(file, write_private_file_once(file, base64url_encode(random_bytes(32))));
}

std::optional<std::string> read_secret(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  return checked_secret(file, read_text_file(file));
}

}  // namespace pellar::common
