/*
 * Fixes the exact wording of the sentences that the interpreters give for outliers, patterns,
 * types, ranges, dates and correlations, along with the small decisions behind them. Shares,
 * dominance and advice are computed first, and the chosen result then goes into a text function
 * together with values that are mostly formatted already. The tests compare whole strings, so a
 * change in punctuation, rounding or spacing fails here. Most cases sit in tables that pair the
 * inputs with the expected result.
 */
#include "engine/anomaly_detection/interpreters/finding_texts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace pellar::engine::anomaly_detection::interpreters {
namespace {

TEST(FindingTexts, OutlierShareAndMostly) {
  struct Case {
    double count;
    std::int64_t rows;
    double percentage, mostly;
  };
  // The share is count / rows * 100 and mostly is the remaining fraction: 5 of 40 gives 12.5 and 1
  // - 0.125 = 0.875. Zero rows count as no outliers instead of dividing by zero, and 50 of 40
  // gives 125 percent, where mostly stops at 0 and does not turn negative.
  const Case cases[] = {
      {5, 40, 12.5, 0.875}, {0, 40, 0.0, 1.0}, {3, 0, 0.0, 1.0}, {50, 40, 125.0, 0.0}, {40, 40, 100.0, 0.0},
  };
  for (const Case& c : cases) {
    const double percentage = outlier_percentage(c.count, c.rows);
    EXPECT_DOUBLE_EQ(percentage, c.percentage) << c.count << "/" << c.rows;
    EXPECT_DOUBLE_EQ(outlier_mostly(percentage), c.mostly) << c.count << "/" << c.rows;
  }
}

TEST(FindingTexts, UnivariateFindings) {
  struct Case {
    Finding found, expected;
  };
  // The first argument of outlier_finding says that there are no outliers, so it comes back
  // inverted in the finding; the pattern, dominance and missing-value functions return their flag
  // unchanged. Counts arrive as text and are inserted as they are, while percentages are numbers
  // rounded to two decimals, so 100 / 3 reads 33.33.
  const Case cases[] = {
      {outlier_finding(false, "5", "x", "IQR Test", 12.5),
       {true, "5 outliers detected in column 'x' using IQR Test. This represents 12.50% of the total data points."}},
      {outlier_finding(false, "1", "x", "Z-Score", 100.0 / 3.0),
       {true, "1 outliers detected in column 'x' using Z-Score. This represents 33.33% of the total data points."}},
      {outlier_finding(true, "0", "col a", "Univariate Test", 0.0),
       {false, "No outliers detected in column 'col a' using Univariate Test."}},
      {pattern_finding(true, "x", "Dominant Type Test"),
       {true, "Pattern detected in column 'x' using Dominant Type Test."}},
      {pattern_finding(false, "x", "Median MAD"), {false, "No clear pattern detected in column 'x' using Median MAD."}},
      {dominance_finding(true, "x", "int", 87.5),
       {true, "Column 'x' has a dominant type 'int', representing 87.50% of the data."}},
      {dominance_finding(false, "x", "", 10.0),
       {false, "Column 'x' has no dominant type exceeding the mostly threshold."}},
      {missing_finding(true, "x", ""), {true, "Column 'x' has no missing values."}},
      {missing_finding(false, "x", "3"), {false, "Column 'x' has 3 missing values."}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, c.expected) << c.expected.text;
  EXPECT_EQ(range_description("x", "-1.0", "7.0", "IQR Test"),
            "Expect column 'x' values to be between -1.0 and 7.0 based on IQR Test.");
  // Bounds are plain text to this function, so an open upper end is simply the word None.
  EXPECT_EQ(range_description("x", "0", "None", "Positive Value"),
            "Expect column 'x' values to be between 0 and None based on Positive Value.");
  EXPECT_EQ(type_description("x", "str"),
            "Expect column 'x' to contain values of type 'str' based on Dominant Type Test.");
}

TEST(FindingTexts, DominanceIsAShareOfAHundred) {
  // The two arguments use different scales: the percentage runs to 100 while the threshold is a
  // fraction, so 80.0 meets 0.8 exactly, and equality counts as dominant.
  EXPECT_TRUE(type_dominates(80.0, 0.8));
  EXPECT_TRUE(type_dominates(100.0, 0.8));
  EXPECT_FALSE(type_dominates(79.99, 0.8));
  // A NaN share never dominates, since comparisons with NaN are false.
  EXPECT_FALSE(type_dominates(std::nan(""), 0.8));
  EXPECT_TRUE(type_dominates(0.0, 0.0));
}

TEST(FindingTexts, RangeFindings) {
  EXPECT_EQ(range_text("1", "9.5"), "[1, 9.5]");
  EXPECT_EQ(positive_finding("p"),
            (Finding{true, "All values in column 'p' are positive. Consider using a cutoff threshold of >0."}));
  EXPECT_EQ(within_range_finding("x", "[1, 9]").text,
            "Values in column 'x' are within the range [1, 9]. Consider filtering out values outside this range or "
            "setting new bounds if appropriate.");
  EXPECT_EQ(default_range_finding("x").text,
            "No 'all_positive' attribute or explicit min/max range found for column 'x'. Assuming default range of "
            "(-10, 10). Consider validating or setting specific range bounds.");
  // With a count of zero the list of values is left out of the sentence, and the word "ignored"
  // would show up if it were not.
  EXPECT_EQ(date_range_finding(0, "d", "1990-01-01", "2050-01-01", "ignored"),
            (Finding{false, "No date outliers detected in column 'd' within the range of 1990-01-01 to 2050-01-01."}));
  EXPECT_EQ(date_range_finding(2, "d", "1990-01-01", "2050-01-01", "[Timestamp('1800-01-01 00:00:00')]"),
            (Finding{true,
                     "2 date outliers detected in column 'd' outside the range of 1990-01-01 to 2050-01-01. "
                     "Unique outlier values: [Timestamp('1800-01-01 00:00:00')]. Consider adding a filter to "
                     "exclude these dates or investigate why these dates are present."}));
}

TEST(FindingTexts, CorrelationWarningsAndTheirAdvice) {
  struct Case {
    bool both_inputs, target_in_pair;
    CorrelationAdvice advice;
  };
  // Two input features give redundancy advice even when the target is one of the pair; the target
  // matters only when the first flag is false.
  const Case decisions[] = {
      {true, true, CorrelationAdvice::kRedundancy},
      {true, false, CorrelationAdvice::kRedundancy},
      {false, true, CorrelationAdvice::kLeakage},
      {false, false, CorrelationAdvice::kNone},
  };
  for (const Case& c : decisions) EXPECT_EQ(correlation_advice(c.both_inputs, c.target_in_pair), c.advice);
  // The correlation is shown with three decimals, so 0.9506 becomes 0.951. The advice is appended
  // after this shared head.
  const std::string head = "Warning: High correlation detected between 'a' and 'b' (Correlation: 0.951).";
  EXPECT_EQ(correlation_warning("a", "b", 0.9506, CorrelationAdvice::kNone), head);
  EXPECT_EQ(correlation_warning("a", "b", 0.9506, CorrelationAdvice::kRedundancy),
            head + " Consider removing one of these features (a or b) from the input features to avoid redundancy.");
  // The last two arguments are the target and then the other feature, here the reverse of the
  // pair's own order.
  EXPECT_EQ(correlation_warning("a", "b", 0.9506, CorrelationAdvice::kLeakage, "b", "a"),
            head + " Check for potential data leakage as 'b' (target variable) is highly correlated with a.");
  // A negative correlation keeps its sign and its trailing zeros.
  EXPECT_EQ(correlation_warning("a", "b", -1.0, CorrelationAdvice::kNone),
            "Warning: High correlation detected between 'a' and 'b' (Correlation: -1.000).");
}

TEST(FindingTexts, FeatureAndFirewallTexts) {
  EXPECT_EQ(feature_outliers_text(true, "f", "2", "[(1,), (9,)]"),
            "Feature 'f' has 2 outliers. Extreme outlier values: [(1,), (9,)].");
  // Without outliers only the feature name is used, so the count and the values may be empty.
  EXPECT_EQ(feature_outliers_text(false, "f", "", ""), "No outliers detected for feature 'f'.");
  EXPECT_EQ(outlier_threshold_text("x1", Extremes{"-2.5", "9.75"}),
            "For feature 'x1': Minimum threshold for outliers: -2.5, Maximum threshold for outliers: 9.75.");
  // An empty optional, not a pair of empty strings, is what selects the sentence without
  // thresholds.
  EXPECT_EQ(outlier_threshold_text("x1", std::nullopt), "For feature 'x1': No outliers detected.");
  EXPECT_EQ(date_outliers_warning("3", "d", "1990-01-01", "2050-01-01"),
            "Warning: 3 outliers detected in 'd'. Dates should be between 1990-01-01 and 2050-01-01.");
}

TEST(FindingTexts, TypeAdviceByMixAndShare) {
  struct Case {
    bool mixed;
    double percentage;
    TypeAdvice advice;
    const char* text;
  };
  // The share matters only for mixed types: 90 percent leads to a conformity test and 70 to
  // categorical treatment, so the cutoff lies between them. A consistent type gives its own
  // sentence, without the percentage.
  const Case cases[] = {
      {true, 90.0, TypeAdvice::kConformity,
       "Feature 'x' has a dominant type 'int' appearing in 90.00% of the data. Consider adding a type conformity "
       "test to ensure all values in 'x' match the 'int' type."},
      {true, 70.0, TypeAdvice::kCategorical,
       "Feature 'x' has mixed types: ['int', 'str']. The data types are fairly balanced, consider treating 'x' as a "
       "categorical variable."},
      {false, 99.0, TypeAdvice::kConsistent, "Feature 'x' has consistent type 'int'. No type-related issues detected."},
  };
  for (const Case& c : cases) {
    const TypeAdvice advice = type_advice(c.mixed, c.percentage);
    EXPECT_EQ(advice, c.advice) << c.text;
    // Uses the advice just computed, so the decision and its sentence are checked as one path.
    EXPECT_EQ(type_recommendation(advice, "x", "int", c.percentage, "['int', 'str']"), c.text);
  }
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::interpreters
