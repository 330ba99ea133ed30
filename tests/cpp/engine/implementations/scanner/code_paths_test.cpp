/*
 * Checks the path rules that separate the user's code from library and interpreter code. They
 * start with whether a path lies in a folder, go on to library folders with protected ones inside
 * them, and end with followed_by_default(), which takes both lists and the name of the scan's own
 * code. The tests create none of the paths they name.
 */
#include "engine/implementations/scanner/code_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::engine::implementations::scanner {
namespace {

TEST(CodePaths, UnderComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* dir;
    bool under;
  };
  // "/a/bc/d.py" begins with the text "/a/b" and still is not under it. A folder is under itself,
  // a trailing slash changes nothing, and an empty folder name holds no path.
  const Case cases[] = {{"/a/b/c.py", "/a/b", true},  {"/a/b", "/a/b", true},   {"/a/bc/d.py", "/a/b", false},
                        {"/a/b/c.py", "/a/b/", true}, {"/a/b/c.py", "", false}, {"/a", "/a/b", false}};
  for (const Case& c : cases) EXPECT_EQ(under(c.path, c.dir), c.under) << c.path << " " << c.dir;
}

TEST(CodePaths, LibraryFoldersDoNotClaimProtectedFoldersInsideThem) {
  const std::vector<std::string> protected_dirs{"/work/project"};
  EXPECT_TRUE(in_library("/usr/lib/python3/x.py", "/usr/lib/python3", protected_dirs));
  // The protected folder lies inside the library folder and wins there, while its sibling
  // /work/other stays library code.
  EXPECT_FALSE(in_library("/work/project/main.py", "/work", protected_dirs));
  EXPECT_TRUE(in_library("/work/other/main.py", "/work", protected_dirs));
  // A protected folder outside the library folder does not shield it.
  EXPECT_TRUE(in_library("/work/project/.venv/lib/x.py", "/work/project/.venv", protected_dirs));
}

TEST(CodePaths, LocationRules) {
  EXPECT_FALSE(user_by_location("<frozen importlib._bootstrap>", true));
  // The flag decides for the script in /tmp, but does not help a frozen module, whose name is no
  // file path.
  EXPECT_FALSE(user_by_location("/tmp/script.py", false));
  EXPECT_TRUE(user_by_location("/tmp/script.py", true));
  EXPECT_TRUE(user_by_location("/home/me/script.py", false));
  EXPECT_TRUE(in_protected("/tmp/x/script.py", {"/srv", "/tmp/x"}));
  EXPECT_FALSE(in_protected("/tmp/xy/script.py", {"/tmp/x"}));
}

TEST(CodePaths, DefaultFollowingLeavesOutTheInterpreter) {
  const std::vector<std::string> library{"/usr/lib/python3.11", "/venv/lib/python3.11/site-packages"};
  const std::vector<std::string> protected_dirs{"/usr/lib/python3.11/mine"};
  EXPECT_TRUE(followed_by_default("/home/me/main.py", "<scan>", library, protected_dirs));
  EXPECT_FALSE(followed_by_default("/usr/lib/python3.11/json/__init__.py", "<scan>", library, protected_dirs));
  EXPECT_TRUE(followed_by_default("/usr/lib/python3.11/mine/main.py", "<scan>", library, protected_dirs));
  // A code name equal to the second argument is the scan's own and is not followed.
  EXPECT_FALSE(followed_by_default("<scan>", "<scan>", library, protected_dirs));
  EXPECT_FALSE(followed_by_default("<frozen os>", "<scan>", library, protected_dirs));
  // Python names code compiled from a string "<string>" by convention; it is followed, so angle
  // brackets alone do not rule a name out.
  EXPECT_TRUE(followed_by_default("<string>", "<scan>", library, protected_dirs));
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
