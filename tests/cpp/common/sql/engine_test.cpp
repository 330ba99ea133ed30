#include "common/sql/engine.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/sql/database_error.hpp"

namespace pellar::common::sql {
namespace {

TEST(SqlEngine, TheFileOfASqliteUrlIsItsPathWithoutTheQuery) {
  struct Case {
    const char* dsn;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"sqlite:////tmp/a/lib.db", "/tmp/a/lib.db"},
      {"sqlite:///lib.db", "lib.db"},
      {"sqlite:////tmp/lib.db?mode=ro", "/tmp/lib.db"},
      {"sqlite://", std::nullopt},
      {"sqlite:///:memory:", std::nullopt},
      {"sqlite://host/lib.db", std::nullopt},
      {"postgresql://user:secret@host/db", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlite_file_of(c.dsn), c.file) << c.dsn;
}

TEST(SqlEngine, AFileInAMissingFolderIsRefusedNamingTheFolder) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pellar_engine_missing_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const std::string file = (folder / "lib.db").string();
  Engine engine("sqlite:///" + file, "library");
  try {
    engine.connect();
    FAIL() << "a connection was opened";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "The library database file " + file + " cannot be opened: its folder " +
                                             folder.string() +
                                             " does not exist. Make the folder, or give a database URL whose file "
                                             "lies in an existing folder.");
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace pellar::common::sql
