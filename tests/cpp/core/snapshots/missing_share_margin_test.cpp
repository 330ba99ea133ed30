#include "core/snapshots/missing_share_margin.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace pellar::core::snapshots {
namespace {

TEST(AllowedMissingShare, WidensTheShareByTheSamplingErrorOfTwoShares) {
  // 10% missing over 10,000 and 10,000 rows: the error of the difference is 0.00424, and the
  // one-sided 5% quantile 1.645.
  EXPECT_NEAR(allowed_missing_share(0.1, 10'000, 10'000, 1), 0.1 + 1.6448536269514722 * std::sqrt(0.09 * 2e-4), 1e-9);
  // More columns checked together: a stricter level, a wider allowance.
  EXPECT_GT(allowed_missing_share(0.1, 10'000, 10'000, 20), allowed_missing_share(0.1, 10'000, 10'000, 1));
  // Nothing to widen.
  EXPECT_EQ(allowed_missing_share(0.0, 10'000, 10'000, 1), 0.0);
  EXPECT_EQ(allowed_missing_share(1.0, 10'000, 10'000, 1), 1.0);
  EXPECT_EQ(allowed_missing_share(0.2, 0, 10'000, 1), 0.2);
  EXPECT_LE(allowed_missing_share(0.99, 3, 3, 50), 1.0);
}

// Random halves of one table with 5% gaps, checked over twenty columns: no half crosses the
// allowance; a half that loses a further 3% of its values does.
TEST(AllowedMissingShare, RandomHalvesStayWithinAndRealLossesCrossIt) {
  std::mt19937_64 random(5);
  constexpr std::int64_t kRows = 20'000;
  int crossed = 0;
  int lost_found = 0;
  for (int column = 0; column < 20; ++column) {
    std::bernoulli_distribution gap(0.05);
    std::bernoulli_distribution half(0.5);
    std::int64_t first_rows = 0, first_missing = 0, second_rows = 0, second_missing = 0, second_lost = 0;
    std::bernoulli_distribution lost(0.03);
    for (std::int64_t row = 0; row < kRows; ++row) {
      const bool missing = gap(random);
      if (half(random)) {
        ++first_rows;
        first_missing += missing ? 1 : 0;
      } else {
        ++second_rows;
        second_missing += missing ? 1 : 0;
        second_lost += (missing || lost(random)) ? 1 : 0;
      }
    }
    const double profile_share = static_cast<double>(first_missing) / static_cast<double>(first_rows);
    const double allowed = allowed_missing_share(profile_share, first_rows, second_rows, 20);
    crossed += static_cast<double>(second_missing) / static_cast<double>(second_rows) > allowed ? 1 : 0;
    lost_found += static_cast<double>(second_lost) / static_cast<double>(second_rows) > allowed ? 1 : 0;
  }
  EXPECT_EQ(crossed, 0);
  EXPECT_EQ(lost_found, 20);
}

}  // namespace
}  // namespace pellar::core::snapshots
