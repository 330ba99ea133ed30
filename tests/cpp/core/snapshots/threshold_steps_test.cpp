#include "core/snapshots/threshold_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace pellar::core::snapshots {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(IssueStep, CountsEachSideAndRaisesOnTheSideCrossed) {
  struct Case {
    double value;
    Interval bounds;
    bool has_below, has_above;
    Verdict verdict;
    bool count_below, count_above, raise, raise_above;
  };
  const Case cases[] = {
      // inside (bounds inclusive): tested on every side that keeps an aggregate
      {0.5, {0.2, 0.8}, true, true, Verdict::kInside, true, true, false, false},
      {0.2, {0.2, 0.8}, true, false, Verdict::kInside, true, false, false, false},
      {0.8, {0.2, 0.8}, false, true, Verdict::kInside, false, true, false, false},
      // a NaN value is inside
      {kNan, {0.2, 0.8}, true, true, Verdict::kInside, true, true, false, false},
      // below: the upper side counts it tested, the issue is the lower side's
      {0.1, {0.2, 0.8}, true, true, Verdict::kBelow, false, true, true, false},
      {0.1, {0.2, 0.8}, true, false, Verdict::kBelow, false, false, true, false},
      // above: the lower side counts it tested, the issue is the upper side's
      {0.9, {0.2, 0.8}, true, true, Verdict::kAbove, true, false, true, true},
      {0.9, {0.2, 0.8}, false, true, Verdict::kAbove, false, false, true, true},
      // a NaN bound admits nothing: outside, and above unless the lower bound is beyond it
      {0.5, {kNan, 0.8}, true, true, Verdict::kAbove, true, false, true, true},
      {0.5, {0.7, kNan}, true, true, Verdict::kBelow, false, true, true, false},
      // an inverted pair admits nothing either
      {0.5, {0.8, 0.2}, true, true, Verdict::kBelow, false, true, true, false},
  };
  for (const Case& c : cases) {
    const IssueStep step = issue_step(c.value, c.bounds, c.has_below, c.has_above);
    SCOPED_TRACE(testing::Message() << c.value << " in (" << c.bounds.lower << ", " << c.bounds.upper << ")");
    EXPECT_EQ(step.verdict, c.verdict);
    EXPECT_EQ(step.count_below, c.count_below);
    EXPECT_EQ(step.count_above, c.count_above);
    EXPECT_EQ(step.raise, c.raise);
    EXPECT_EQ(step.raise_above, c.raise_above);
  }
}

TEST(DriftThreshold, ResolvesEachFamilysIntervalAndSides) {
  struct Case {
    const char* family;
    const char* name;
    std::optional<Interval> given;
    std::optional<bool> ignore_lower, ignore_upper;
    Interval interval;
    bool ignore_lower_out, ignore_upper_out, from_table, family_wise;
  };
  const Case cases[] = {
      // a p-value measure of the table: tested below 0.05, family-wise while both sides are left unset
      {"feature_drift",
       "kolmogorov_smirnov",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {0.05, 1.0},
       false,
       true,
       true,
       true},
      {"target_drift",
       "anderson_darling",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {0.05, 1.0},
       false,
       true,
       true,
       true},
      // a distance: tested above its alarm level
      {"feature_drift", "psi", std::nullopt, std::nullopt, std::nullopt, {0.0, 0.2}, true, false, true, false},
      {"feature_drift",
       "jensen_shannon",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {0.0, 0.1},
       true,
       false,
       true,
       false},
      // a measure the table does not know: (0.5, 1.0) on its upper side
      {"feature_drift", "users_own", std::nullopt, std::nullopt, std::nullopt, {0.5, 1.0}, true, false, false, false},
      // the caller's interval wins; no family-wise level for an interval given
      {"feature_drift",
       "kolmogorov_smirnov",
       Interval{0.01, 1.0},
       std::nullopt,
       std::nullopt,
       {0.01, 1.0},
       false,
       true,
       false,
       false},
      // a side the caller sets is kept; the other follows the measure's own side
      {"feature_drift", "psi", std::nullopt, false, std::nullopt, {0.0, 0.2}, false, false, true, false},
      {"feature_drift",
       "kolmogorov_smirnov",
       std::nullopt,
       std::nullopt,
       false,
       {0.05, 1.0},
       false,
       false,
       true,
       false},
      // the concept family: every measure takes the family's own entry, none is a p-value
      {"concept_drift",
       "kolmogorov_smirnov",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {0.0, 0.2},
       true,
       false,
       true,
       false},
      {"concept_drift", "users_own", std::nullopt, std::nullopt, std::nullopt, {0.0, 0.2}, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.family << " / " << c.name);
    const ResolvedThreshold resolved = drift_threshold(c.family, c.name, c.given, c.ignore_lower, c.ignore_upper);
    EXPECT_DOUBLE_EQ(resolved.interval.lower, c.interval.lower);
    EXPECT_DOUBLE_EQ(resolved.interval.upper, c.interval.upper);
    EXPECT_EQ(resolved.ignore.lower, c.ignore_lower_out);
    EXPECT_EQ(resolved.ignore.upper, c.ignore_upper_out);
    EXPECT_EQ(resolved.from_table, c.from_table);
    EXPECT_EQ(resolved.family_wise, c.family_wise);
  }
}

}  // namespace
}  // namespace pellar::core::snapshots
