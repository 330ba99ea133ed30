#include "core/pipelines/data_issue_kinds.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pellar::core::pipelines {
namespace {

TEST(DataIssueKinds, NamesEachFindingsAggregateInRecordOrder) {
  struct Case {
    const char* finding;
    const char* aggregate;
    TestedOver tested_over;
    bool found_per_feature, base_range;
  };
  const Case cases[] = {
      {"Identical values", "identical_feature_values", TestedOver::kBase, false, false},
      {"Missing feature", "missing_feature", TestedOver::kBase, false, false},
      {"Unrecognized feature", "unrecognized_feature", TestedOver::kComparison, false, false},
      {"Missing Value", "missing_category", TestedOver::kBase, true, false},
      {"Unrecognized Value", "unrecognized_category", TestedOver::kComparison, true, false},
      {"Min value below base", "feature_value_below_minimum", TestedOver::kBase, false, true},
      {"Max value above base", "feature_value_above_maximum", TestedOver::kBase, false, true},
  };
  const auto kinds = data_issue_kinds();
  ASSERT_EQ(kinds.size(), std::size(cases));
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_STREQ(kinds[i].finding, c.finding);
    EXPECT_STREQ(kinds[i].aggregate, c.aggregate);
    EXPECT_EQ(kinds[i].tested_over, c.tested_over) << c.finding;
    EXPECT_EQ(kinds[i].found_per_feature, c.found_per_feature) << c.finding;
    EXPECT_EQ(kinds[i].base_range, c.base_range) << c.finding;
    EXPECT_EQ(data_issue_kind(c.finding), i);
  }
  EXPECT_FALSE(data_issue_kind("missing value").has_value());
}

}  // namespace
}  // namespace pellar::core::pipelines
