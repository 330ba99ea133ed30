/*
 * Checks how rows are divided into training, validation and testing parts. A SplitPlan does not
 * shuffle by itself: while its step is kDraw it hands out a draw, and the caller answers with take
 * before asking for the next step, then collects the parts. The helper run plays that caller with
 * a fixed, unshuffled answer, so the expected positions can be worked out by hand. The other tests
 * cover the counting and cutting of a shuffled draw, the split that needs no draw, and the message
 * for unusable shares.
 */
#include "core/datasets/split_plan.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::datasets {
namespace {

using Positions = std::vector<std::int64_t>;

TEST(SplitPlan, ShuffledTestCountTakesOnlyFloatShares) {
  struct Case {
    std::int64_t items;
    double share;
    bool is_float;
    std::optional<std::int64_t> tested;
  };
  // The count is rounded up: 10 * 0.25 is 2.5 and gives 3. A share of 1.0 gives no count, whether
  // or not it is flagged as a float.
  const Case cases[] = {
      {10, 0.2, true, 2},
      {10, 0.25, true, 3},
      {10, 1.0, true, std::nullopt},
      {10, 0.0, true, std::nullopt},
      {10, 1.0, false, std::nullopt},
      {3, 0.5, true, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shuffled_test_count(c.items, c.share, c.is_float), c.tested) << c.items << " " << c.share;
  }
}

TEST(SplitPlan, ShuffledTestCountRefusesAShareThatLeavesOneSideEmpty) {
  // Rounding up is what empties the training side: 5 * 0.85 is 4.25, which becomes 5 of 5 rows.
  for (const auto& [items, share] : {std::pair<std::int64_t, double>{1, 0.2}, {2, 0.9}, {5, 0.85}}) {
    try {
      (void)shuffled_test_count(items, share, true);
      ADD_FAILURE() << items << " " << share;
    } catch (const common::InvalidArgument& error) {
      EXPECT_NE(std::string(error.what()).find("no row would be left"), std::string::npos) << error.what();
    }
  }
}

TEST(SplitPlan, ShuffledPartsTestOnTheFirstPlacesOfThePermutation) {
  const Positions items{10, 11, 12, 13};
  const Positions permutation{2, 0, 3, 1};
  // The permutation holds places in items, not items: its first entry, 2, picks 12 for testing,
  // and 0, 3, 1 then give 10, 13, 11 in that order.
  const ShuffledParts parts = shuffled_parts(items, permutation, 1);
  EXPECT_EQ(parts.testing, (Positions{12}));
  EXPECT_EQ(parts.training, (Positions{10, 13, 11}));
}

// Answers each draw by testing on its first places, in order.
SplitParts run(SplitPlan plan) {
  while (plan.step() == SplitStep::kDraw) {
    const SplitDraw& draw = plan.draw();
    // Adding 0.5 before the cast rounds to the nearest count, unlike shuffled_test_count, which
    // rounds up.
    const auto tested = static_cast<std::int64_t>(static_cast<double>(draw.items.size()) * draw.share + 0.5);
    // Both parts are copied out of the draw before take moves the plan on.
    Positions training(draw.items.begin() + tested, draw.items.end());
    Positions testing(draw.items.begin(), draw.items.begin() + tested);
    plan.take(std::move(training), std::move(testing));
  }
  return std::move(plan).parts();
}

TEST(SplitPlan, ShapesFollowTheShares) {
  // Without a validation share the last row, 4, validates and only the other four are drawn from:
  // 4 * 0.5 gives 2 tested rows. Drawing from all five would have tested 3.
  SplitParts last_row = run(SplitPlan(5, 0.0, 0.5));
  EXPECT_EQ(last_row.validation, (Positions{4}));
  EXPECT_EQ(last_row.testing, (Positions{0, 1}));
  EXPECT_EQ(last_row.training, (Positions{2, 3}));

  SplitParts all_valid = run(SplitPlan(3, 1.0, 0.0));
  EXPECT_EQ(all_valid.validation, (Positions{0, 1, 2}));
  EXPECT_TRUE(all_valid.training.empty() && all_valid.testing.empty());

  SplitParts no_test = run(SplitPlan(4, 0.5, 0.0));
  EXPECT_EQ(no_test.validation, (Positions{0, 1}));
  EXPECT_EQ(no_test.training, (Positions{2, 3}));
  EXPECT_TRUE(no_test.testing.empty());

  // The validation share is scaled to the rows testing leaves: 0.25 / 0.5 of the 4 left.
  SplitPlan three(8, 0.25, 0.5);
  // The test share is drawn first. The draw is only looked at here, not answered, so run meets it
  // again and continues from it.
  ASSERT_EQ(three.step(), SplitStep::kDraw);
  EXPECT_TRUE(three.draw().test_share);
  SplitParts parts = run(std::move(three));
  EXPECT_EQ(parts.testing, (Positions{0, 1, 2, 3}));
  // With the unscaled share, run would have validated one row: 4 * 0.25 + 0.5 is cut to 1.
  EXPECT_EQ(parts.validation, (Positions{4, 5}));
  EXPECT_EQ(parts.training, (Positions{6, 7}));
}

TEST(SplitPlan, ABuildersSplitWithoutAValidationShareAndNothingToDrawIsCutInPlace) {
  // (1, 0, 0): the last row validates and every other row trains.
  const std::optional<SplitParts> training = undrawn_builder_split(5, 0.0, 0.0);
  ASSERT_TRUE(training.has_value());
  EXPECT_EQ(training->validation, (Positions{4}));
  EXPECT_EQ(training->training, (Positions{0, 1, 2, 3}));
  EXPECT_TRUE(training->testing.empty());
  // (0, 0, 1): the last row validates and every other row tests.
  const std::optional<SplitParts> testing = undrawn_builder_split(3, 0.0, 1.0);
  ASSERT_TRUE(testing.has_value());
  EXPECT_EQ(testing->validation, (Positions{2}));
  EXPECT_EQ(testing->testing, (Positions{0, 1}));
  EXPECT_TRUE(testing->training.empty());
  // Shares that draw are the splitter's.
  EXPECT_FALSE(undrawn_builder_split(5, 0.0, 0.5).has_value());
  EXPECT_FALSE(undrawn_builder_split(5, 0.2, 0.0).has_value());
  // The only row would validate, leaving none to train on.
  EXPECT_THROW(undrawn_builder_split(1, 0.0, 0.0), common::InvalidArgument);
}

TEST(SplitPlan, RefusesRowlessSplitsAndReportsADivisionByZero) {
  EXPECT_THROW(SplitPlan(0, 0.2, 0.2), common::InvalidArgument);
  EXPECT_THROW(SplitPlan(1, 0.0, 0.5), common::InvalidArgument);
  // Testing takes every row, so scaling the validation share would divide 0.5 by 1 - 1. The plan
  // reports this as a step and does not throw; run would leave its loop there and go on to ask for
  // parts, so the draw is answered by hand.
  SplitPlan everything_tested(4, 0.5, 1.0);
  ASSERT_EQ(everything_tested.step(), SplitStep::kDraw);
  everything_tested.take({}, {0, 1, 2, 3});
  EXPECT_EQ(everything_tested.step(), SplitStep::kDividesByZero);
}

TEST(SplitSharesRefusal, NamesWhatIsWrongWithTheShares) {
  const std::string rule =
      "train_valid_test_splits must be the fractions of the rows for training, validation and testing, each from 0 "
      "to 1 and summing to 1, such as (0.8, 0.2, 0.0); got ";
  struct Case {
    const char* shown;
    bool sequence;
    std::vector<std::optional<double>> shares;
    std::string refusal;
  };
  // An empty refusal means the shares are accepted. The sum is compared with some tolerance, since
  // 0.7 + 0.2 + 0.1 added in doubles falls just short of 1. It is named only when no single share
  // is at fault: (1.2, -0.2, 0.0) is refused for its range, and a missing entry stands for a share
  // that is not a number, such as '0.2'.
  const std::vector<Case> cases = {
      {"(0.8, 0.2, 0.0)", true, {0.8, 0.2, 0.0}, ""},
      {"[0.7, 0.2, 0.1]", true, {0.7, 0.2, 0.1}, ""},
      {"(0.8, 0.2, 0.2)", true, {0.8, 0.2, 0.2}, rule + "(0.8, 0.2, 0.2), which sums to 1.2."},
      {"(0.5, 0.2, 0.2)", true, {0.5, 0.2, 0.2}, rule + "(0.5, 0.2, 0.2), which sums to 0.9."},
      {"(1.2, -0.2, 0.0)", true, {1.2, -0.2, 0.0}, rule + "(1.2, -0.2, 0.0)."},
      {"(0.8, '0.2', 0.0)", true, {0.8, std::nullopt, 0.0}, rule + "(0.8, '0.2', 0.0)."},
      {"(nan, 1.0)", true, {std::numeric_limits<double>::quiet_NaN(), 1.0}, rule + "(nan, 1.0)."},
      {"0.8", false, {}, rule + "0.8."},
      {"()", true, {}, rule + "(), which sums to 0."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_shares_refusal(c.shown, c.sequence, c.shares), c.refusal) << c.shown;
  }
}

}  // namespace
}  // namespace pellar::core::datasets
