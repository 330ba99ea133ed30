#include "engine/db/engine_location.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "engine/db/sql.hpp"

namespace pellar::engine::db {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

fs::path fresh_folder(const char* name) {
  fs::path folder = fs::temp_directory_path() / (std::string("pellar_location_") + std::to_string(::getpid()) + name);
  fs::remove_all(folder);
  return folder;
}

TEST(EngineLocation, DefaultFileIsMadePrivateOnlyWhenItIsUsed) {
  const fs::path data = fresh_folder("data");
  ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
  const std::string before = EngineDatabase::instance().dsn();

  const EngineLocation location = settle_engine_location(std::nullopt);
  const fs::path folder = data / "pellar_navlet";
  EXPECT_EQ(location.user_data_dir, folder.string());
  EXPECT_EQ(location.sqlite_db_path, (folder / "pellar_navlet_engine.db").string());
  EXPECT_EQ(EngineDatabase::instance().dsn(), "sqlite:///" + location.sqlite_db_path);
  EXPECT_FALSE(fs::exists(folder));

  ensure_default_dir("sqlite:///elsewhere.db");  // another URL leaves the default alone
  EXPECT_FALSE(fs::exists(folder));
  ensure_default_dir(EngineDatabase::instance().dsn());
  struct stat info{};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  // A configured URL wins, even an empty one; the default folder is still reported.
  EXPECT_EQ(settle_engine_location(std::string()).user_data_dir, folder.string());
  EXPECT_EQ(EngineDatabase::instance().dsn(), "");
  EngineDatabase::instance().use_dsn(before);
  fs::remove_all(data);
}

TEST(EngineLocation, WithoutAHomeTheDefaultReportsWhyWhenUsed) {
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  const std::string before = EngineDatabase::instance().dsn();

  const EngineLocation location = settle_engine_location(std::nullopt);
  EXPECT_EQ(location.user_data_dir, "");
  EXPECT_EQ(location.sqlite_db_path, "");
  EXPECT_THROW(ensure_default_dir(EngineDatabase::instance().dsn()), common::NotFound);
  EXPECT_NO_THROW(ensure_default_dir("sqlite:///elsewhere.db"));
  EngineDatabase::instance().use_dsn(before);
}

}  // namespace
}  // namespace pellar::engine::db
