/*
 * Checks on a real temporary folder that pool_files lists its JSON files sorted by name, and gives
 * an empty list for a file or a missing path.
 */
#include "engine/rca/config_pool_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

namespace pellar::engine::rca {
namespace {

namespace fs = std::filesystem;

TEST(ConfigPoolFiles, JsonFilesInNameOrder) {
  const fs::path folder = fs::temp_directory_path() / ("pool_files_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  // A directory with a .json name must not be listed.
  fs::create_directories(folder / "nested.json");
  // "c.JSON" is left out because the extension is matched by case.
  for (const char* name : {"b.json", "a.json", "notes.txt", "c.JSON"}) std::ofstream(folder / name) << "[]";
  const std::vector<fs::path> files = pool_files(folder);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "a.json");
  EXPECT_EQ(files[1].filename(), "b.json");
  EXPECT_TRUE(pool_files(folder / "a.json").empty());
  EXPECT_TRUE(pool_files(folder / "missing").empty());
  fs::remove_all(folder);
}

}  // namespace
}  // namespace pellar::engine::rca
