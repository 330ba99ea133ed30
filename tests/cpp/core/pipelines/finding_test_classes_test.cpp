/*
 * Checks how a variable is cut into a small number of classes and how rows are then counted by
 * class. Codes serve as classes when they are few enough; other numbers are ranked into deciles.
 * The resulting ids, with -1 for a row without a class, feed the single and joint counts over a
 * chosen list of rows.
 */
#include "core/pipelines/finding_test_classes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pellar::core::pipelines {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FindingTestClasses, FewCodesAreTheClassesAndOtherNumbersTheirDeciles) {
  // Twenty distinct numbers and a missing one: ten deciles of two rows each.
  std::vector<double> numbers;
  for (int i = 1; i <= 20; ++i) numbers.push_back(i);
  numbers.push_back(kNaN);
  std::vector<std::int64_t> many_codes;
  for (int i = 0; i < 20; ++i) many_codes.push_back(i);
  // The code -1 stands beside the NaN, so both forms of the variable miss the same row.
  many_codes.push_back(-1);
  const std::vector<std::int64_t> few_codes = {0, 1, 2, 1, -1};
  const std::vector<double> few_numbers = {5.0, 7.0, 9.0, 7.0, kNaN};

  struct Case {
    const char* what;
    MeasureVariable variable;
    bool deciles;
  };
  const std::vector<Case> cases = {
      {"texts: their codes",
       MeasureVariable{.numbers = {}, .codes = few_codes, .count = 3, .numeric = false, .coded = true}, false},
      {"numbers with few codes: their codes",
       MeasureVariable{.numbers = few_numbers, .codes = few_codes, .count = 3, .numeric = true, .coded = true}, false},
      {"numbers not coded: deciles",
       MeasureVariable{.numbers = numbers, .codes = {}, .count = 0, .numeric = true, .coded = false}, true},
      {"numbers with more codes than classes: deciles",
       MeasureVariable{.numbers = numbers, .codes = many_codes, .count = 20, .numeric = true, .coded = true}, true},
  };
  for (const Case& c : cases) {
    const TestClasses classes = test_classes(c.variable);
    if (c.deciles) {
      EXPECT_EQ(classes.count, kTestClasses) << c.what;
      ASSERT_EQ(classes.ids.size(), numbers.size()) << c.what;
      // The bound leaves out the last row, the NaN, which is checked after the loop. Rows 0 and 1
      // fall in class 0, rows 18 and 19 in class 9.
      for (std::size_t r = 0; r + 1 < numbers.size(); ++r) {
        EXPECT_EQ(classes.ids[r], static_cast<std::int64_t>(r / 2)) << c.what << " row " << r;
      }
      EXPECT_EQ(classes.ids.back(), -1) << c.what;
    } else {
      EXPECT_EQ(classes.count, 3u) << c.what;
      EXPECT_EQ(classes.ids, few_codes) << c.what;
    }
  }
}

TEST(FindingTestClasses, CountsTheChosenRowsByClassLeavingOutRowsWithoutOne) {
  const TestClasses feature = {{0, 1, 1, -1, 2, 0}, 3};
  const TestClasses target = {{1, 0, 1, 1, -1, 0}, 2};
  const std::vector<std::int64_t> rows = {0, 2, 3, 4, 5};
  // The chosen rows have feature classes 0, 1, -1, 2 and 0, hence 2, 1 and 1. Row 1 has a class
  // but is not chosen.
  EXPECT_EQ(class_counts_at(feature, rows), (std::vector<std::int64_t>{2, 1, 1}));
  EXPECT_EQ(class_counts_at(feature, std::vector<std::int64_t>{}), (std::vector<std::int64_t>{0, 0, 0}));

  // Rows 0 (f0, t1), 2 (f1, t1), 5 (f0, t0); row 3 has no feature class, row 4 no target class.
  const algorithms::ClassCounts joint = joint_counts_at(target, feature, rows);
  EXPECT_EQ(joint.feature_classes, 3u);
  EXPECT_EQ(joint.target_classes, 2u);
  // The counts lie feature class by feature class, at feature * 2 + target: row 0 goes to 1, row 2
  // to 3 and row 5 to 0. Feature class 2 stays empty here, because its one row has no target
  // class.
  EXPECT_EQ(joint.counts, (std::vector<std::int64_t>{1, 1, 0, 1, 0, 0}));
}

}  // namespace
}  // namespace pellar::core::pipelines
