/*
 * Tests the lookup tables and text helpers of the data firewall. The registry half maps class and
 * operation names to groups and kinds, and gives an empty result for unknown names. The threshold
 * half reads bounds back out of outlier sentences, compares values with a bound, and builds the
 * violation sentences and the final failure message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/anomaly_detection/data_firewall/class_registry.hpp"
#include "engine/anomaly_detection/data_firewall/threshold_text.hpp"

namespace pellar::engine::anomaly_detection::data_firewall {
namespace {

TEST(ClassRegistry, FindsClassesInTheGroupOrItsTestSubgroups) {
  EXPECT_EQ(find_class_group(kTestGroup, "ZScoreTest"), std::string(kTestGroup));
  // The returned group is where the class was found, so a class in a subgroup yields the longer
  // dotted path even though the search began at the parent.
  EXPECT_EQ(find_class_group(kTestGroup, "MissingValuesTest"), std::string(kTestGroup) + ".univariate_tests");
  EXPECT_FALSE(find_class_group(kTestGroup, "UnivariateThresholdInterpreter"));
  EXPECT_FALSE(find_class_group(kInterpreterGroup, "ZScoreTest"));
  // A group outside the table gives no result, so a lookup cannot reach an arbitrary module.
  EXPECT_FALSE(find_class_group("os", "system"));
  std::size_t count = 0;
  registered_classes(count);
  // An exact count, so adding or removing a registered class means changing this number too.
  EXPECT_EQ(count, 23U);
  EXPECT_TRUE(interpreter_takes_data("BaseInterpreter"));
  EXPECT_FALSE(interpreter_takes_data("CorrelationInterpreter"));
  EXPECT_EQ(firewall_operation("analyze_date_results"), OperationKind::kResultsAnalysis);
  // A known operation that is not an analysis has a kind of its own, unlike the unknown name
  // below, which gives an empty optional.
  EXPECT_EQ(firewall_operation("create_data_guardian"), OperationKind::kNotAnAnalysis);
  EXPECT_FALSE(firewall_operation("__init__"));
}

TEST(ClassRegistry, ResultKeysBelongToTheNamesTheyHold) {
  struct Case {
    const char* key;
    std::vector<std::string> names;
    bool part;
  };
  // One name contained in the key is enough, and case matters: "MAD" is part of "MADTest" but
  // "iqr" is not part of "IQRTest". An empty name is contained in every key, even an empty one,
  // while an empty list matches nothing.
  const Case cases[] = {
      {"IQRTest", {"Test"}, true},
      {"IQRTest", {"iqr"}, false},
      {"IQRTest", {}, false},
      {"IQRTest", {""}, true},
      {"MADTest", {"x", "MAD"}, true},
      {"", {"a"}, false},
      {"", {""}, true},
      {"MissingValuesTest", {"Values"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(names_part_of(c.key, c.names), c.part) << c.key;
}

TEST(ThresholdText, ReadsOutlierTextsByTheirTwoNumbers) {
  struct Case {
    const char* text;
    std::optional<double> min, max;
  };
  // The first rows use the sentence form of the outlier texts, with signs, exponents and inf; the
  // digit in 'x1' must not be taken for a bound. Text without a number leaves both sides empty.
  const Case cases[] = {
      {"For feature 'x1': Minimum threshold for outliers: -2.5, Maximum threshold for outliers: 9.75.", -2.5, 9.75},
      {"For feature 'x': Minimum threshold for outliers: -5, Maximum threshold for outliers: 1e-05.", -5.0, 1e-05},
      {"For feature 'x': Minimum threshold for outliers: 1e+16, Maximum threshold for outliers: inf.", 1e16, HUGE_VAL},
      {"For feature 'above_5': No outliers detected.", std::nullopt, 5.0},
      {"below 0 and above 100", 0.0, 0.0},
      {"between 1 and 9, above", 1.0, 9.0},
      {"-3 below", 3.0, std::nullopt},
      {"nothing here", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Thresholds thresholds = parse_thresholds(c.text);
    EXPECT_EQ(thresholds.min, c.min) << c.text;
    EXPECT_EQ(thresholds.max, c.max) << c.text;
  }
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::data_firewall

namespace pellar::engine::anomaly_detection::data_firewall {
namespace {

TEST(ThresholdText, AValueBeyondABoundIsStrictlyBeyondAndNeverMissing) {
  const double nan = std::nan("");
  const std::vector<double> values{1.0, nan, 5.0};
  struct Case {
    double bound;
    bool below;
    bool beyond;
  };
  // With the values 1 and 5, a lower bound of 1.0 is not crossed but 1.5 is, and an upper bound of
  // 5.0 is not crossed but 4.5 is. A NaN bound is crossed by nothing.
  const Case cases[] = {{1.0, true, false}, {1.5, true, true},  {5.0, false, false},
                        {4.5, false, true}, {nan, true, false}, {nan, false, false}};
  for (const Case& c : cases) EXPECT_EQ(any_beyond(values, c.bound, c.below), c.beyond) << c.bound;
  // A column of nothing but missing values violates no bound.
  EXPECT_FALSE(any_beyond(std::vector<double>{nan}, 0.0, true));
}

TEST(ThresholdText, ViolationSentencesAndTheFailureMessage) {
  struct Case {
    const char* feature;
    double bound;
    bool below;
    const char* text;
  };
  // Bounds are written the way Python prints floats: whole numbers keep ".0", very large and very
  // small ones use an exponent of at least two digits, and infinity reads inf.
  const Case cases[] = {
      {"x", 0.5, true, "Feature 'x' has values below the minimum threshold of 0.5."},
      {"x", 10.0, false, "Feature 'x' has values above the maximum threshold of 10.0."},
      {"my col", -1e-05, true, "Feature 'my col' has values below the minimum threshold of -1e-05."},
      {"y", 1e16, false, "Feature 'y' has values above the maximum threshold of 1e+16."},
      {"z", -HUGE_VAL, true, "Feature 'z' has values below the minimum threshold of -inf."},
  };
  std::vector<std::string> violations;
  for (const Case& c : cases) {
    EXPECT_EQ(violation_text(c.feature, c.bound, c.below), c.text);
    violations.push_back(c.text);
  }
  // Line breaks stand between the heading and the sentences, with none at the end, so an empty
  // list gives the bare heading.
  EXPECT_EQ(validation_failure({violations[0], violations[1]}),
            "Data validation failed:\nFeature 'x' has values below the minimum threshold of 0.5.\nFeature 'x' has "
            "values above the maximum threshold of 10.0.");
  EXPECT_EQ(validation_failure({}), "Data validation failed:");
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::data_firewall
