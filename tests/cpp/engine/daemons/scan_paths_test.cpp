/*
 * Checks the questions asked about a file to be scanned: whether its path lies within a folder,
 * whether it is a notebook, where its text holds a NUL byte, and what it is if not a regular file.
 * The inputs are plain strings and mode values, so the tests create no files.
 */
#include "engine/daemons/scan_paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pellar::engine::daemons {
namespace {

TEST(ScanPaths, APathLiesWithinAFolderByWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  // Repeated slashes and single dots do not count, and comparison goes by component: projects is
  // not within project, though its text begins the same. A relative path matches a relative folder
  // but not an absolute one.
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
  // Without a dot this is the file's whole name, not a suffix.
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

TEST(ScanPaths, AFileThatIsNoRegularFileIsNamedForWhatItIs) {
  struct Case {
    mode_t mode;
    std::optional<std::string> kind;
  };
  // The mode also carries permission bits, which must not hide the file type: S_IFREG | 0644 is
  // still a regular file and has no kind to name.
  const Case cases[] = {
      {S_IFREG | 0644, std::nullopt}, {S_IFIFO | 0600, "a named pipe (FIFO)"}, {S_IFDIR | 0755, "a folder"},
      {S_IFSOCK | 0777, "a socket"},  {S_IFCHR | 0666, "a character device"},  {S_IFBLK | 0660, "a block device"},
  };
  for (const Case& c : cases) EXPECT_EQ(not_regular_file_kind(c.mode), c.kind) << c.mode;
  EXPECT_EQ(not_regular_file_text("/w/x.py", "a named pipe (FIFO)"),
            "The file /w/x.py exists but is a named pipe (FIFO), not a regular file: only a regular file is scanned.");
}

}  // namespace
}  // namespace pellar::engine::daemons
