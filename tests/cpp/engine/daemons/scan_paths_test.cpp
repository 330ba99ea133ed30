#include "engine/daemons/scan_paths.hpp"

#include <gtest/gtest.h>

namespace pellar::engine::daemons {
namespace {

TEST(ScanPaths, APathLiesWithinAFolderByWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  const Case cases[] = {
      {"/work/project/script.py", "/work/project", true},
      {"/work/project/script.py", "/work/project/", true},
      {"/work//project/./script.py", "/work/project", true},
      {"/work/projects/script.py", "/work/project", false},
      {"/work/script.py", "/work/project", false},
      {"project/script.py", "/work/project", false},
      {"project/script.py", "project", true},
      {"/anything", "/", true},
      {"/work", "/work/project", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_lies_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST(ScanPaths, NotebooksAreKnownByTheirSuffixInAnyCase) {
  EXPECT_TRUE(is_notebook_path("analysis.ipynb"));
  EXPECT_TRUE(is_notebook_path("/w/Analysis.IPYNB"));
  EXPECT_FALSE(is_notebook_path("ipynb"));
  EXPECT_FALSE(is_notebook_path("analysis.py"));
  EXPECT_FALSE(is_notebook_path("analysis.ipynb.py"));
}

TEST(ScanPaths, TheLineOfTheFirstNulByte) {
  using namespace std::string_literals;
  EXPECT_EQ(nul_byte_line("x = 1\n"), std::nullopt);
  EXPECT_EQ(nul_byte_line("\0"s), std::optional<long>(1));
  EXPECT_EQ(nul_byte_line("a = 1\nb = 2\nc\0 = 3\n\0"s), std::optional<long>(3));
}

}  // namespace
}  // namespace pellar::engine::daemons
