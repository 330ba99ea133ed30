/*
 * Gives each test a fresh, migrated database file in a temporary directory and a session on it,
 * then takes both down again.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/sql/engine.hpp"
#include "common/sql/migrate.hpp"
#include "common/sql/session.hpp"
#include "core/db/schema.hpp"

namespace pellar::core::db {

// A migrated library database in a file of its own, removed with the fixture.
class LibraryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite name and process id keep parallel processes apart. Tests of one suite in one process
    // share the path, so leftovers are removed first.
    root_ = std::filesystem::temp_directory_path() /
            ("pellar_library_" + std::string(test->test_suite_name()) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "migrations");
    engine_ = std::make_shared<common::sql::Engine>("sqlite:///" + (root_ / "library.db").string(), "library");
    session_ = std::make_unique<common::sql::Session>(engine_);
    common::sql::migrate(*session_, root_ / "migrations", false, library_table_set());
  }
  void TearDown() override {
    // The session goes before the engine, and both before the directory that holds their database
    // file.
    session_.reset();
    engine_.reset();
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
  std::shared_ptr<common::sql::Engine> engine_;
  std::unique_ptr<common::sql::Session> session_;
};

}  // namespace pellar::core::db
