/*
 * Lists the ".json" files directly inside a folder in name order; a path that is not a directory
 * gives an empty list.
 */
#include "engine/rca/config_pool_files.hpp"

#include <algorithm>
#include <system_error>

namespace pellar::engine::rca {

std::vector<std::filesystem::path> pool_files(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".json" && !entry.is_directory(error)) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; names compare byte by byte, so "B.json" precedes
  // "a.json".
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

}  // namespace pellar::engine::rca
