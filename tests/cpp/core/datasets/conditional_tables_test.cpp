#include "core/datasets/conditional_tables.hpp"

#include "core/algorithms/concept_significance.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {
namespace {

// A target of two classes over two samples of four rows each.
PairClasses two_class_target() {
  PairClasses target;
  target.classes = 2;
  target.first = {{0, 1, 0, 1}, {2, 2}};
  target.second = {{0, 0, 0, 1}, {3, 1}};
  return target;
}

// A column of plain texts, as a frame's column of texts becomes one.
TableColumn texts(std::vector<std::string_view> values) {
  TableColumn column = TableColumn::factorise("f", values);
  column.set_plain_texts(true);
  return column;
}

TEST(DrawFeatureTables, TabulatesEveryFeatureAsOneFeatureAtATime) {
  const PairClasses target = two_class_target();
  std::vector<FeatureSamples> features(3);
  features[0].first_numbers = {1, 2, 3, 4};
  features[0].second_numbers = {1, 1, 4, 4};
  features[1].by_value = true;
  features[1].first_column = texts({"a", "b", "a", "b"});
  features[1].second_column = texts({"b", "b", "a", "a"});
  // Values without native columns are left to the caller.
  features[2].by_value = true;
  const std::vector<FeatureTables> tables =
      draw_feature_tables(target, features, 2, &algorithms::concept_drift_pvalue_of);
  ASSERT_EQ(tables.size(), 3U);
  EXPECT_FALSE(tables[2].drawn);
  EXPECT_FALSE(features[2].classes.has_value());
  for (std::size_t k = 0; k < 2; ++k) {
    ASSERT_TRUE(tables[k].drawn) << k;
    ASSERT_TRUE(features[k].classes.has_value()) << k;
    // The numbers are let go once the classes are drawn.
    EXPECT_TRUE(features[k].first_numbers.empty()) << k;
    const FeatureTables alone = feature_tables(target, *features[k].classes, &algorithms::concept_drift_pvalue_of);
    EXPECT_EQ(tables[k].feature_classes, alone.feature_classes) << k;
    EXPECT_EQ(tables[k].first_matrix, alone.first_matrix) << k;
    EXPECT_EQ(tables[k].second_matrix, alone.second_matrix) << k;
    EXPECT_EQ(tables[k].pvalue, alone.pvalue) << k;
  }
  // "a" holds rows 0 and 2 of the first sample (target 0 both), "b" rows 1 and 3 (target 1):
  // shares of each target class within each feature class, target classes as rows.
  EXPECT_EQ(tables[1].feature_classes, 2U);
  EXPECT_EQ(tables[1].first_matrix, (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(tables[1].second_matrix, (std::vector<double>{0.5, 1, 0.5, 0}));
}

TEST(FeatureTables, WithoutPvaluesLeavesThemZeroAndFlagsRowsThatDoNotMatch) {
  const PairClasses target = two_class_target();
  PairClasses feature;
  feature.classes = 1;
  feature.first = {{0, 0, 0, 0}, {4}};
  feature.second = {{0, 0, 0, 0}, {4}};
  const FeatureTables tables = feature_tables(target, feature, nullptr);
  EXPECT_TRUE(tables.rows_match);
  EXPECT_EQ(tables.pvalue, 0.0);
  EXPECT_EQ(tables.first_matrix, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(tables.second_matrix, (std::vector<double>{0.75, 0.25}));
  feature.second = {{0, 0, 0}, {3}};
  const FeatureTables short_rows = feature_tables(target, feature, &algorithms::concept_drift_pvalue_of);
  EXPECT_TRUE(short_rows.drawn);
  EXPECT_FALSE(short_rows.rows_match);
  EXPECT_TRUE(short_rows.first_matrix.empty());
}

TEST(ExactAsDoubles, RefusesMagnitudesFromTwoToTheFiftyThree) {
  struct Case {
    std::vector<double> values;
    bool exact;
  };
  const double limit = 9007199254740992.0;
  const std::vector<Case> cases = {
      {{}, true},
      {{1, -2, std::numeric_limits<double>::quiet_NaN()}, true},
      {{limit - 1, -(limit - 1)}, true},
      {{0, limit}, false},
      {{-limit}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(exact_as_doubles(TableColumn::own_float64("x", c.values)), c.exact);
}

}  // namespace
}  // namespace pellar::core::datasets
