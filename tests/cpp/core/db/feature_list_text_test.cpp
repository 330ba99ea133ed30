#include "core/db/feature_list_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::core::db {
namespace {

TEST(FeatureListText, NamesReadBackAsTheyWereWritten) {
  struct Case {
    std::vector<std::string> names;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"age"}, "age"},
      {{"age", "city, region"}, "age,city\\, region"},
      {{"a\\b", ""}, "a\\\\b,"},
      {{"", ""}, ","},
      {{",", "\\"}, "\\,,\\\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_feature_names(c.names), c.text);
    // The empty list and a list of one empty name are both the empty text; it reads as no name.
    if (!c.text.empty()) {
      EXPECT_EQ(split_feature_names(c.text), c.names) << c.text;
    }
  }
  EXPECT_TRUE(split_feature_names("").empty());
}

TEST(FeatureListText, ABackslashAtTheEndStays) {
  EXPECT_EQ(split_feature_names("a,b\\"), (std::vector<std::string>{"a", "b\\"}));
  EXPECT_EQ(split_feature_names("\\x"), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace pellar::core::db
