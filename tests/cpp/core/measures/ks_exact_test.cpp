#include "core/measures/ks_exact.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace pellar::core::measures {
namespace {

struct ExactCase {
  std::int64_t n1;
  std::int64_t n2;
  std::int64_t h;
  double p;  // scipy.stats.ks_2samp(..., method="exact") for the same sizes and statistic
};

TEST(KsExact, MatchesTheReferenceBitForBit) {
  const ExactCase cases[] = {
      {5, 7, 3, 0x1.0000000000000p+0},
      {40, 40, 7, 0x1.283e471bb3e35p-1},
      {40, 40, 1, 0x1.ffffffffffffdp-1},
      {120, 150, 400, 0x1.4416f2e729542p-93},
      {900, 1000, 9000, 0.0},
      {37, 53, 600, 0x1.a992ed5bbc609p-6},
      {3000, 2999, 500000, 0x1.6bb98bc40e5b7p-13},
  };
  for (const ExactCase& c : cases) {
    const auto p = ks_exact_pvalue(c.n1, c.n2, c.h);
    ASSERT_TRUE(p.has_value()) << c.n1 << " " << c.n2 << " " << c.h;
    EXPECT_EQ(*p, c.p) << c.n1 << " " << c.n2 << " " << c.h;
    // The test is symmetric in the two samples.
    EXPECT_EQ(*ks_exact_pvalue(c.n2, c.n1, c.h), *p);
  }
}

TEST(KsExact, NoDistanceIsCertain) { EXPECT_EQ(*ks_exact_pvalue(10, 13, 0), 1.0); }

TEST(KsExact, LatticeDistanceIsTheLargerExcursionOverTheCommonDivisor) {
  // Counts 4 of 6 against 1 of 9 at some value: 4 * 9 - 1 * 6 = 30, over gcd 3.
  EXPECT_EQ(ks_lattice_distance(30, -12, 6, 9), 10);
  EXPECT_EQ(ks_lattice_distance(6, -27, 6, 9), 9);
}

TEST(KsExact, SortedSamplesGiveTheLatticeDistanceOfEveryPooledValue) {
  struct Case {
    std::vector<double> a;
    std::vector<double> b;
    std::int64_t h;
  };
  const Case cases[] = {
      // After 1: 2 * 3 - 0 * 4 = 6; after 2: 3 * 3 - 1 * 4 = 5; after 3: 4 * 3 - 3 * 4 = 0 ... gcd 1.
      {{1.0, 1.0, 2.0, 3.0}, {2.0, 3.0, 3.0}, 6},
      {{1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}, 0},                 // identical samples
      {{5.0, 5.0}, {5.0, 5.0, 5.0, 5.0}, 0},                 // all ties
      {{4.0, 5.0, 6.0}, {1.0, 2.0, 3.0}, 3},                 // apart: 0 * 3 - 3 * 3 = -9, over gcd 3
      {{-0.0, 1.0}, {0.0, 2.0}, 1},                          // -0.0 and 0.0 one value; after 1: 2 * 2 - 1 * 2, over gcd 2
      {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, {3.5, 3.5, 9.0}, 3},  // after 3: 3 * 3 - 0 * 6 = 9, over gcd 3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ks_sorted_lattice_distance(c.a, c.b), c.h);
    EXPECT_EQ(ks_sorted_lattice_distance(c.b, c.a), c.h);
  }
}

TEST(KsExact, ReportedStatisticIsTheLatticeFractionUpToTheExactSize) {
  // 200 and 150 values: lcm 600, so 92 lattice steps are 92 / 600 exactly as divided.
  EXPECT_EQ(ks_reported_statistic(200, 150, 92, 0.15333333333333338, -0.01), 92.0 / 600.0);
  // Beyond the exact size the doubles' larger excursion, the negative one clipped to [0, 1].
  EXPECT_EQ(ks_reported_statistic(20000, 10, 0, 0.25, -0.5), 0.5);
  EXPECT_EQ(ks_reported_statistic(20000, 10, 0, 0.25, -0.125), 0.25);
}

}  // namespace
}  // namespace pellar::core::measures
