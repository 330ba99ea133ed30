/*
 * Checks how a notebook cell's text is turned into plain Python and how the Python files below a
 * folder are collected. The first works on strings alone; the second needs a real folder tree,
 * which the test builds and removes.
 */
#include "engine/implementations/scanner/scan_preparation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace pellar::engine::implementations::scanner {
namespace {

TEST(ScanPreparation, CellMagicsAreCommentedOutAndTheCellClosed) {
  // Only a % in the first column marks a magic, so the operator in "1 % 2" and the indented
  // "%not_magic" stay as they are.
  EXPECT_EQ(prepare_cell("%matplotlib inline\nx = 1 % 2\n  %not_magic"),
            "#%matplotlib inline\nx = 1 % 2\n  %not_magic \npass");
  EXPECT_EQ(prepare_cell(""), " \npass");
  EXPECT_EQ(prepare_cell("for i in r:\n%%time"), "for i in r:\n#%%time \npass");
}

TEST(ScanPreparation, PythonFilesBelowAFolder) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("pellar_scan_preparation_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "pkg" / "sub");
  for (const char* name : {"a.py", "pkg/b.py", "pkg/sub/c.py", "pkg/notes.txt"}) std::ofstream(root / name) << "x";
  // A folder can be named like a Python file and must not be listed as one.
  fs::create_directories(root / "folder.py");
  std::vector<std::string> files = python_files_under(root.string());
  // Directory iteration has no specified order, so the list is sorted before it is compared.
  std::sort(files.begin(), files.end());
  const std::vector<std::string> expected = {(root / "a.py").string(), (root / "pkg/b.py").string(),
                                             (root / "pkg/sub/c.py").string()};
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(python_files_under((root / "missing").string()).empty());
  // A path that is itself a Python file gives an empty list, as a missing folder does, and not an
  // error.
  EXPECT_TRUE(python_files_under((root / "a.py").string()).empty());
  fs::remove_all(root);
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
