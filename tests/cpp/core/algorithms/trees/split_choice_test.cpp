/*
 * Checks how the split search picks a winner. better_split decides whether one score beats the
 * incumbent, and SplitChoice applies such a rule to a stream of offers, keeping the place and
 * score of the best so far. Because a tie does not replace the incumbent unless even sides are
 * asked for, the order of the offers decides between equal scores.
 */
#include "core/algorithms/trees/split_choice.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace pellar::core::algorithms::trees {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SplitChoice, BetterSplitFollowsDirectionMissingScoresAndTies) {
  // The first flag says that higher scores win, the second that equal scores are settled by the
  // more even split.
  const SplitOrder up{true, false};
  const SplitOrder down{false, false};
  const SplitOrder even{true, true};
  struct Case {
    SplitOrder order;
    double score;
    double incumbent;
    std::optional<SplitSizes> sizes;
    std::optional<SplitSizes> incumbent_sizes;
    bool better;
  };
  // A missing score beats nothing, while a number of either sign beats a missing incumbent. Sizes
  // matter only for equal scores with the second flag set and both sizes known: sides 5 and 5 (gap
  // 0) beat 2 and 8 (gap 6), but 4 and 6 against 6 and 4 is still a tie, so the incumbent stays. A
  // better score wins however uneven its sides are.
  const Case cases[] = {
      {up, 0.4, 0.3, {}, {}, true},
      {up, 0.3, 0.4, {}, {}, false},
      {up, 0.3, 0.3, {}, {}, false},
      {down, 0.3, 0.4, {}, {}, true},
      {down, 0.4, 0.3, {}, {}, false},
      {up, kNaN, 0.3, {}, {}, false},
      {up, kNaN, kNaN, {}, {}, false},
      {up, -5.0, kNaN, {}, {}, true},
      {down, 5.0, kNaN, {}, {}, true},
      {up, -kInf, -kInf, {}, {}, false},
      {even, 0.3, 0.3, SplitSizes{5, 5}, SplitSizes{2, 8}, true},
      {even, 0.3, 0.3, SplitSizes{2, 8}, SplitSizes{5, 5}, false},
      {even, 0.3, 0.3, SplitSizes{4, 6}, SplitSizes{6, 4}, false},
      {even, 0.3, 0.3, SplitSizes{5, 5}, std::nullopt, false},
      {even, 0.4, 0.3, SplitSizes{1, 9}, SplitSizes{5, 5}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(better_split(c.order, c.score, c.incumbent, c.sizes, c.incumbent_sizes), c.better)
        << c.score << " vs " << c.incumbent;
  }
}

TEST(SplitChoice, KeepsTheFirstStrictlyBestCandidateInSearchOrder) {
  struct Offer {
    std::size_t column;
    std::size_t candidate;
    double score;
  };
  struct Case {
    const char* name;
    double initial;
    std::vector<Offer> offers;
    bool found;
    std::size_t column;
    std::size_t candidate;
    double score;
  };
  const Case cases[] = {
      {"nothing offered", -kInf, {}, false, 0, 0, -kInf},
      {"only missing scores", -kInf, {{0, 0, kNaN}, {1, 0, kNaN}}, false, 0, 0, -kInf},
      {"equal scores keep the first", -kInf, {{0, 1, 0.5}, {2, 0, 0.5}, {1, 3, 0.2}}, true, 0, 1, 0.5},
      {"a later strictly better wins", kNaN, {{0, 0, 0.1}, {0, 1, kNaN}, {3, 2, 0.7}}, true, 3, 2, 0.7},
      {"minus infinity never wins over itself", -kInf, {{0, 0, -kInf}}, false, 0, 0, -kInf},
  };
  for (const Case& c : cases) {
    SplitChoice choice({true, false}, c.initial);
    for (const Offer& offer : c.offers) choice.offer(offer.column, offer.candidate, offer.score);
    // Offers with a missing score are counted as compared too, though they cannot win.
    EXPECT_EQ(choice.compared(), static_cast<std::int64_t>(c.offers.size())) << c.name;
    ASSERT_EQ(choice.found(), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(choice.column(), c.column) << c.name;
      EXPECT_EQ(choice.candidate(), c.candidate) << c.name;
    }
    // Without a winner the score is still the initial one. Expected scores here must not be NaN,
    // since NaN is unequal to itself and the check would fail.
    EXPECT_EQ(choice.score(), c.score) << c.name;
  }
}

TEST(SplitChoice, EvenTiesGoToTheSplitWithCloserSides) {
  // Lower scores win here. The gaps of the three tied offers are 8, 2 and 2, so the second
  // replaces the first, the third only equals it, and 0.3 loses despite its even sides.
  SplitChoice choice({false, true});
  choice.offer(0, 0, 0.2, SplitSizes{1, 9});
  choice.offer(0, 1, 0.2, SplitSizes{4, 6});
  choice.offer(1, 0, 0.2, SplitSizes{6, 4});
  choice.offer(1, 1, 0.3, SplitSizes{5, 5});
  ASSERT_TRUE(choice.found());
  EXPECT_EQ(choice.column(), 0u);
  EXPECT_EQ(choice.candidate(), 1u);
  EXPECT_EQ(choice.score(), 0.2);
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
