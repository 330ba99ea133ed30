/*
 * Checks two lookups from a bare method name to the kind of call it is, and the key that tells
 * whether two paths mean the same file. The lookups need only text, while file_key() resolves a
 * path against a working directory, so its test builds a real folder with a symlink in it.
 */
#include "engine/implementations/scanner/call_names.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace pellar::engine::implementations::scanner {
namespace {

TEST(CallNames, ModelMethodsByName) {
  struct Case {
    const char* name;
    ModelCall call;
  };
  // Names match as a whole: fit_predict and score_samples give kNone although they begin with
  // known names.
  const Case cases[] = {{"fit", ModelCall::kFit},
                        {"predict", ModelCall::kPredict},
                        {"predict_proba", ModelCall::kPredict},
                        {"predict_log_proba", ModelCall::kPredict},
                        {"decision_function", ModelCall::kPredict},
                        {"score", ModelCall::kScore},
                        {"evaluate", ModelCall::kEvaluate},
                        {"transform", ModelCall::kNone},
                        {"fit_predict", ModelCall::kNone},
                        {"score_samples", ModelCall::kNone},
                        {"", ModelCall::kNone}};
  for (const Case& c : cases) EXPECT_EQ(model_call_named(c.name), c.call) << c.name;
}

TEST(CallNames, TableWritersAndReadersByName) {
  struct Case {
    const char* name;
    FileCall call;
  };
  const Case cases[] = {{"to_csv", FileCall::kWrite},        {"to_parquet", FileCall::kWrite},
                        {"write_parquet", FileCall::kWrite}, {"read_csv", FileCall::kRead},
                        {"read_parquet", FileCall::kRead},   {"read_sql", FileCall::kNone},
                        {"to_dict", FileCall::kNone},        {"read", FileCall::kNone}};
  for (const Case& c : cases) EXPECT_EQ(file_call_named(c.name), c.call) << c.name;
  // A writer is a method of the table, which takes position 0 and leaves position 1 to the path; a
  // reader has no table yet and takes the path first.
  EXPECT_EQ(file_path_parameter(FileCall::kWrite), 1);
  EXPECT_EQ(file_path_parameter(FileCall::kRead), 0);
}

TEST(CallNames, FileKeysMatchOnlyTheSameResolvedFile) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::temp_directory_path() / ("call_names_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // Removes what an interrupted run may have left under the same name; an existing "linked" would
  // make the symlink call below throw.
  fs::remove_all(root);
  fs::create_directories(root / "data");
  fs::create_directory_symlink(root / "data", root / "linked");
  std::ofstream(root / "data" / "t.csv") << "a\n1\n";
  const std::string cwd = root.string();
  const std::optional<std::string> key = file_key("data/t.csv", cwd);
  // Must stop the test here: with no key, the equalities below could hold between two empty
  // results and prove nothing.
  ASSERT_TRUE(key);
  // An absolute path does not depend on the working directory, so even "/elsewhere" gives the same
  // key.
  EXPECT_EQ(file_key((root / "data" / "t.csv").string(), "/elsewhere"), key);
  EXPECT_EQ(file_key("./data/../data/t.csv", cwd), key);
  EXPECT_EQ(file_key("linked/t.csv", cwd), key);
  // Seen from inside data, the same text means data/data/t.csv, which is another file.
  EXPECT_NE(file_key("data/t.csv", (root / "data").string()), key);
  EXPECT_NE(file_key("data/t.parquet", cwd), key);
  // A file not written yet keys as it will once written.
  const std::optional<std::string> later = file_key("data/new.csv", cwd);
  std::ofstream(root / "data" / "new.csv") << "a\n";
  // The first key was taken before the file existed and this one after, through the link, so the
  // folders must be resolved even when the last component is missing.
  EXPECT_EQ(file_key("linked/new.csv", cwd), later);
  EXPECT_FALSE(file_key("", cwd));
  // A URL gives no key, rather than one made by joining it to the working directory.
  EXPECT_FALSE(file_key("s3://bucket/t.csv", cwd));
  fs::remove_all(root);
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
