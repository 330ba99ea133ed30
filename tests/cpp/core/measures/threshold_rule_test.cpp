/*
 * Pins down the one rule that says whether a value lies past a bound, then shows that the scan
 * engine and the trees give the answers of plain comparisons. The first test lists values, bounds
 * and sides by hand. The second walks a grid and works out each expected verdict inline, without
 * calling the rule itself.
 */
#include "core/measures/threshold_rule.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/algorithms/trees/stop_rules.hpp"
#include "core/snapshots/scan_engine.hpp"
#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::measures {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A value equal to its bound is admitted on both sides: 0.1 against 0.1 is not beyond. With a NaN
// as value or bound both answers are false, so neither function may be replaced by the negation of
// the other.
TEST(ThresholdRule, BeyondAndAdmittedOnEachSide) {
  struct Case {
    double value;
    double bound;
    TestedSide side;
    bool beyond;
    bool admitted;
  };
  const Case cases[] = {
      {0.2, 0.1, TestedSide::kUpper, true, false},   {0.1, 0.1, TestedSide::kUpper, false, true},
      {0.0, 0.1, TestedSide::kUpper, false, true},   {0.01, 0.05, TestedSide::kLower, true, false},
      {0.05, 0.05, TestedSide::kLower, false, true}, {0.5, 0.05, TestedSide::kLower, false, true},
      {kNaN, 0.1, TestedSide::kUpper, false, false}, {kNaN, 0.1, TestedSide::kLower, false, false},
      {0.3, kNaN, TestedSide::kUpper, false, false}, {0.3, kNaN, TestedSide::kLower, false, false},
      {kInf, 0.1, TestedSide::kUpper, true, false},  {-kInf, 0.1, TestedSide::kLower, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " against " << c.bound);
    EXPECT_EQ(beyond(c.value, c.bound, c.side), c.beyond);
    EXPECT_EQ(admitted(c.value, c.bound, c.side), c.admitted);
  }
  EXPECT_EQ(worse_side(true), TestedSide::kUpper);
  EXPECT_EQ(worse_side(false), TestedSide::kLower);
}

// The scan engine, the segment trees and the recursive trees all decide with the one rule:
// over a grid of values and bounds with NaN and infinities, their answers are the plain
// comparisons each of them made before.
TEST(ThresholdRule, TheScanEngineAndTheTreesDecideByIt) {
  // Nine points used as value, lower and upper give 729 triples, among them intervals whose lower
  // end exceeds the upper one.
  const std::vector<double> points{-kInf, -1.0, 0.0, 0.05, 0.1, 0.5, 1.0, kInf, kNaN};
  for (const double value : points) {
    for (const double lower : points) {
      for (const double upper : points) {
        SCOPED_TRACE(testing::Message() << value << " in [" << lower << ", " << upper << "]");
        const snapshots::Interval bounds{lower, upper};
        // The upper end is tested last and overrides the lower. For 0.1 in the reversed interval
        // from 0.5 to 0.05 the verdict is first below and then above.
        snapshots::Verdict strict = snapshots::Verdict::kInside;
        if (value < lower) strict = snapshots::Verdict::kBelow;
        if (value > upper) strict = snapshots::Verdict::kAbove;
        if (value != value) strict = snapshots::Verdict::kInside;
        EXPECT_EQ(snapshots::classify(value, bounds, snapshots::kGreaterThanRule), strict);
        // Here the lower end decides first, so the same 0.1 between 0.5 and 0.05 is below. A NaN
        // bound fails the inside test, and a NaN lower end leads to above, where the strict rule
        // lets a NaN bound pass.
        snapshots::Verdict inclusive = lower <= value && value <= upper ? snapshots::Verdict::kInside
                                       : lower > value                  ? snapshots::Verdict::kBelow
                                                                        : snapshots::Verdict::kAbove;
        // Needed because a NaN value fails every comparison above and would otherwise come out as
        // above.
        if (value != value) inclusive = snapshots::Verdict::kInside;
        EXPECT_EQ(snapshots::classify(value, bounds, snapshots::kMetricRule), inclusive);
        EXPECT_EQ(snapshots::judge(value, bounds), inclusive);
      }
      // A tree has one threshold, so the grid's lower point serves as it, and maximize picks the
      // side on which a value crosses.
      for (const bool maximize : {false, true}) {
        algorithms::trees::StopRule rule;
        rule.threshold = lower;
        rule.maximize = maximize;
        rule.min_samples = 5;
        EXPECT_EQ(algorithms::trees::beyond_threshold(rule, value), maximize ? value > lower : value < lower);
        // With a minimum of 5 samples, 5 are enough and 4 are refused whatever the value is.
        EXPECT_EQ(algorithms::trees::is_segment(rule, value, 5), maximize ? value > lower : value < lower);
        EXPECT_FALSE(algorithms::trees::is_segment(rule, value, 4));
      }
      // The last two arguments are a count and its minimum: 3 against 3 leaves the decision to the
      // score, while 2 against 3 refuses even a crossing score.
      EXPECT_EQ(algorithms::trees::recursive_segment(value, lower, algorithms::trees::kIssueScoreSide, 3, 3),
                value > lower);
      EXPECT_EQ(algorithms::trees::recursive_segment(value, lower, algorithms::trees::kSignificanceSide, 3, 3),
                value < lower);
      EXPECT_FALSE(algorithms::trees::recursive_segment(value, lower, algorithms::trees::kIssueScoreSide, 2, 3));
    }
  }
}

}  // namespace
}  // namespace pellar::core::measures
