#include "core/measures/hellinger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace pellar::core::measures {
namespace {

TEST(Hellinger, SameFrequenciesAreZeroAndDisjointSamplesAreOne) {
  const std::vector<std::int64_t> a{2, 2, 0}, b{1, 1, 0};
  EXPECT_EQ(hellinger_from_counts(a, 4, b, 2), 0.0);
  const std::vector<std::int64_t> c{3, 0}, d{0, 5};
  EXPECT_NEAR(hellinger_from_counts(c, 3, d, 5), 1.0, 1e-15);
  EXPECT_EQ(hellinger_from_counts({}, 0, {}, 0), 0.0);
}

TEST(Hellinger, MatchesTheFormula) {
  // p = (1/2, 1/4, 1/4), q = (1/4, 1/4, 1/2)
  const std::vector<std::int64_t> p{2, 1, 1}, q{1, 1, 2};
  const double expected =
      std::sqrt(2 * std::pow(std::sqrt(0.5) - std::sqrt(0.25), 2)) / std::sqrt(2.0);
  EXPECT_DOUBLE_EQ(hellinger_from_counts(p, 4, q, 4), expected);
}

TEST(SubsetDraws, DrawsSubsetsOfTheRequestedSizeFromBothEnds) {
  for (const std::int64_t size : {0, 1, 3, 7, 9, 10}) {
    SubsetDraws draws(size, 10, 42);
    for (int i = 0; i < 20; ++i) {
      const std::vector<std::uint8_t> mask = draws.next_mask();
      EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), size);
    }
  }
  EXPECT_THROW(SubsetDraws(11, 10, 1), std::invalid_argument);
}

TEST(SubsetDraws, SameSeedSameSubsetsAndEveryPositionIsReached) {
  SubsetDraws one(3, 8, 7), two(3, 8, 7);
  std::set<std::int64_t> reached;
  for (int i = 0; i < 200; ++i) {
    const auto a = one.next_mask();
    EXPECT_EQ(a, two.next_mask());
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k]) reached.insert(static_cast<std::int64_t>(k));
    }
  }
  EXPECT_EQ(reached.size(), 8u);
}

TEST(HellingerNull, EqualsScoringEachDrawnSubset) {
  const std::vector<std::int64_t> codes{0, 1, 1, 2, 0, 0, 3, 1, 2, 2, 0, 1};
  for (const std::int64_t size : {2, 5, 9, 12}) {
    const auto null = hellinger_null(codes, 4, size, 50, 99);
    SubsetDraws draws(size, 12, 99);
    const auto parent = category_counts(codes, 4);
    for (const double entry : null) {
      const auto mask = draws.next_mask();
      std::vector<std::int64_t> picked;
      for (std::size_t k = 0; k < mask.size(); ++k) {
        if (mask[k]) picked.push_back(codes[k]);
      }
      EXPECT_EQ(entry, hellinger_from_counts(parent, 12, category_counts(picked, 4), size));
    }
  }
}

TEST(HellingerNull, ShareCountsEntriesAtOrAboveTheDistance) {
  const std::vector<double> null{0.0, 0.1, 0.2, 0.2};
  EXPECT_EQ(share_at_least(null, 0.2), 0.5);
  EXPECT_EQ(share_at_least(null, 0.0), 1.0);
  EXPECT_EQ(share_at_least(null, 0.3), 0.0);
}

}  // namespace
}  // namespace pellar::core::measures
