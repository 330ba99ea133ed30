/*
 * Decides from path text alone whether a file counts as the user's: nothing here touches the file
 * system, so a path that is not canonical is compared as it stands. Each rule is built on one
 * component-wise prefix test.
 */
#include "engine/implementations/scanner/code_paths.hpp"

#include <algorithm>

namespace pellar::engine::implementations::scanner {

bool under(std::string_view path, std::string_view dir) {
  // Without this an empty folder would reach back() on an empty view, which is undefined.
  if (dir.empty()) return false;
  if (path == dir) return true;
  if (dir.back() == '/') return path.substr(0, dir.size()) == dir;
  // The character after the prefix must be a slash: "/usr/library" starts with "/usr/lib", but its
  // ninth character is "r", so it is not below it.
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

bool in_protected(std::string_view path, const std::vector<std::string>& protected_dirs) {
  return std::any_of(protected_dirs.begin(), protected_dirs.end(),
                     [&](const std::string& dir) { return under(path, dir); });
}

bool in_library(std::string_view path, std::string_view library_dir, const std::vector<std::string>& protected_dirs) {
  if (!under(path, library_dir)) return false;
  // A protected folder wins only when it lies inside the library folder itself. With library
  // "/p/venv/lib" and protected "/p", "/p/venv/lib/x.py" is still the library's.
  return std::none_of(protected_dirs.begin(), protected_dirs.end(),
                      [&](const std::string& dir) { return under(path, dir) && under(dir, library_dir); });
}

bool user_by_location(std::string_view path, bool protected_path) {
  if (path.substr(0, kFrozenPrefix.size()) == kFrozenPrefix) return false;
  return protected_path || !under(path, kTmpPrefix);
}

bool followed_by_default(std::string_view path, std::string_view run_file, const std::vector<std::string>& library_dirs,
                         const std::vector<std::string>& protected_dirs) {
  if (path.substr(0, kFrozenPrefix.size()) == kFrozenPrefix || path == run_file) return false;
  return std::none_of(library_dirs.begin(), library_dirs.end(),
                      [&](const std::string& dir) { return in_library(path, dir, protected_dirs); });
}

}  // namespace pellar::engine::implementations::scanner
