/*
 * Checks how modules are sorted for a scan: which ones the daemon uses itself, which namespaces
 * stay apart, which data libraries a piece of code names, and which loaded modules came from the
 * user's files. Names are compared by dotted component, so a submodule counts with its package
 * while a name that merely begins alike does not. Origins are judged by their paths against the
 * fixed folders and suffixes in kLibraries.
 */
#include "engine/daemons/daemon_modules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace pellar::engine::daemons {
namespace {

const LibraryFolders kLibraries{{"/usr/lib/python3.11", "/venv/lib/python3.11/site-packages"},
                                {".cpython-311-x86_64-linux-gnu.so", ".so"}};

TEST(DaemonModules, TheModulesTheDaemonCallsAreListedOnce) {
  auto modules = daemon_modules();
  for (std::string_view name : {"os", "json", "linecache", "signal", "atexit"}) {
    // The count must be exactly 1, so a duplicate entry fails as well as a missing one.
    EXPECT_EQ(std::count(modules.begin(), modules.end(), name), 1) << name;
  }
  EXPECT_EQ(std::count(modules.begin(), modules.end(), std::string_view("sys")), 0);
  EXPECT_EQ(daemon_containers().size(), 3u);
}

TEST(DaemonModules, TheNamespacesKeptApartAreTheScansTheDaemonsAndThePackages) {
  for (std::string_view name : {"sys", "builtins", "__main__", "pellar_navlet", "pellar_navlet.engine.daemons.utils"}) {
    EXPECT_TRUE(namespace_kept_apart(name)) << name;
    EXPECT_FALSE(is_daemon_module(name)) << name;
  }
  // json2 and pellar_navletx extend a known name without a dot, so they are other modules. json is
  // one of the daemon's own modules and still not kept apart: the two groups are distinct.
  for (std::string_view name : {"pandas", "pandas.core.frame", "sqlite3", "sklearn.ensemble", "json2", "pellar_navletx",
                                "email.utils", "json", "os.path"}) {
    EXPECT_FALSE(namespace_kept_apart(name)) << name;
  }
  EXPECT_TRUE(is_daemon_module("json.decoder"));
  EXPECT_FALSE(is_daemon_module("pandas"));
  auto libraries = data_libraries();
  for (std::string_view name : {"numpy", "pandas", "sklearn", "sqlite3"}) {
    EXPECT_EQ(std::count(libraries.begin(), libraries.end(), name), 1) << name;
  }
}

TEST(DaemonModules, AScanLoadsTheDataLibrariesItsCodeNames) {
  struct Case {
    std::string_view code;
    std::vector<std::string_view> named;
  };
  // In the last case the bytes above 0x7F count as part of the name, so sklearn is only the tail
  // of a longer one.
  const Case cases[] = {
      {"", {}},
      {"value = 1\n", {}},
      {"import pandas as pd\n", {"pandas"}},
      {"import sklearn.base\nsklearn.base.clone = None\n", {"sklearn"}},
      {"from sklearn.ensemble import IsolationForest", {"sklearn"}},
      {"import numpy as np, sqlite3", {"numpy", "sqlite3"}},
      {"x = 1  # sklearn", {"sklearn"}},                                  // a mention is enough
      {"{\"source\": [\"import sklearn\\n\"]}", {"sklearn"}},             // a notebook's cell
      {"import my_sklearn_tools, sklearnish, pandas2, numpy_ext\n", {}},  // only whole names
      {"import caf\xc3\xa9sklearn", {}},                                  // a longer non-ASCII name
  };
  for (const Case& test : cases) {
    // The function hands back C strings; as string_view they compare by content instead of by
    // pointer, and sorting both sides leaves the order of its result open.
    std::vector<const char*> named = data_libraries_named_in(test.code);
    std::vector<std::string_view> got(named.begin(), named.end());
    std::vector<std::string_view> want = test.named;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << test.code;
  }
}

TEST(DaemonModules, ModulesFromTheUsersFilesLeave) {
  struct Case {
    ModuleOrigin origin;
    bool users;
  };
  using Folders = std::vector<std::optional<std::string>>;
  // The fields are a flag, the module's file and its package folders. The flag alone is enough. A
  // file must have an absolute path outside the library folders and no extension-module suffix.
  // Folders count only if there is at least one and none is unknown or within a library folder: a
  // project folder beside a library folder gives false.
  const Case cases[] = {
      {{true, std::nullopt, std::nullopt}, true},
      {{false, "/home/u/project/helpers.py", std::nullopt}, true},
      {{false, "/usr/lib/python3.11/json/__init__.py", std::nullopt}, false},
      {{false, "/venv/lib/python3.11/site-packages/pandas/__init__.py", std::nullopt}, false},
      {{false, "/home/u/project/fast.cpython-311-x86_64-linux-gnu.so", std::nullopt}, false},
      {{false, "relative/helpers.py", std::nullopt}, false},
      {{false, "", std::nullopt}, false},
      {{false, std::nullopt, std::nullopt}, false},
      {{false, std::nullopt, Folders{}}, false},
      {{false, std::nullopt, Folders{"/home/u/project/pkg"}}, true},
      {{false, std::nullopt, Folders{"/home/u/project/pkg", "/usr/lib/python3.11/pkg"}}, false},
      {{false, std::nullopt, Folders{"/home/u/project/pkg", std::nullopt}}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(loaded_from_user_files(cases[i].origin, kLibraries), cases[i].users) << "case " << i;
  }
}

}  // namespace
}  // namespace pellar::engine::daemons
