/*
 * Answers questions about a script's path, file mode and source from the values handed in, without
 * touching the file system. Folder membership compares paths part by part, after splitting them
 * into views.
 */
#include "engine/daemons/scan_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace pellar::engine::daemons {
namespace {

// The views point into `path`, whose text must outlive them. "/a//./b/" gives "a" and "b"; the
// leading slash is lost, so callers compare absoluteness separately.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace

bool path_lies_within(const std::string& path, const std::string& folder) {
  const std::vector<std::string_view> inner = components(path);
  const std::vector<std::string_view> outer = components(folder);
  // The length test also protects the comparison below, which reads as many parts of `inner` as
  // `outer` has. Whole parts are compared, so "/work/ab" is not within "/work/a", while a folder
  // lies within itself.
  if (absolute(path) != absolute(folder) || outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

bool is_notebook_path(std::string_view path) {
  constexpr std::string_view kSuffix = ".ipynb";
  if (path.size() < kSuffix.size()) return false;
  std::string_view end = path.substr(path.size() - kSuffix.size());
  return std::equal(end.begin(), end.end(), kSuffix.begin(), [](char a, char b) {
    // The suffix is already lower case, so only `a` is lowered; the cast is needed because tolower
    // is undefined for negative char values.
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
}

std::optional<long> nul_byte_line(std::string_view source) {
  const std::size_t nul = source.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  // Counts the newlines before the NUL: in "a\nb\0" there is one, so the answer is 2.
  return 1 + static_cast<long>(std::count(source.begin(), source.begin() + static_cast<long>(nul), '\n'));
}

std::optional<std::string> not_regular_file_kind(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a file of another kind";
}

std::string not_regular_file_text(std::string_view path, std::string_view kind) {
  std::string text = "The file ";
  text.append(path);
  text += " exists but is ";
  text.append(kind);
  text += ", not a regular file: only a regular file is scanned.";
  return text;
}

}  // namespace pellar::engine::daemons
