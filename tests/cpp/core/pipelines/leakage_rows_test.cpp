/*
 * Checks the rows made for one segment from the leakage scores of its features. Each score gives a
 * row in input order, with the segment's volume and a verdict of three flags. Whether a score
 * leaks depends on its magnitude alone; whether the leak is reported depends on the volume too.
 * Nothing is filtered out, so a row's position is also its feature number.
 */
#include "core/pipelines/leakage_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace pellar::core::pipelines {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SegmentLeakageRows, OneRowPerFeatureInOrderWithItsVerdict) {
  struct Case {
    const char* label;
    std::int64_t volume;
    std::vector<bool> leaks, reported;
    bool low_volume;
  };
  // Scores against a threshold of 0.5 and a volume threshold of 10: a negative score leaks by
  // its magnitude, a score at the threshold or a NaN does not.
  const std::vector<double> values{0.9, -0.7, 0.5, kNaN, 0.1};
  // At a volume of exactly 10 the segment is already marked as low, but its leaks are still
  // reported. At 3 the same two leaks remain in the rows with reported false.
  const std::vector<Case> cases{
      {"large segment", 50, {true, true, false, false, false}, {true, true, false, false, false}, false},
      {"segment of exactly the volume threshold",
       10,
       {true, true, false, false, false},
       {true, true, false, false, false},
       true},
      {"small segment: leaks are rows, not issues",
       3,
       {true, true, false, false, false},
       {false, false, false, false, false},
       true},
  };
  for (const Case& c : cases) {
    const std::vector<LeakageRow> rows = segment_leakage_rows(values, c.volume, 0.5, 10.0);
    ASSERT_EQ(rows.size(), values.size()) << c.label;
    for (std::size_t f = 0; f < rows.size(); ++f) {
      EXPECT_EQ(rows[f].feature, f) << c.label;
      EXPECT_EQ(rows[f].volume, c.volume) << c.label;
      EXPECT_EQ(rows[f].verdict.leaks, c.leaks[f]) << c.label << " feature " << f;
      EXPECT_EQ(rows[f].verdict.reported, c.reported[f]) << c.label << " feature " << f;
      EXPECT_EQ(rows[f].verdict.low_volume, c.low_volume) << c.label << " feature " << f;
    }
  }
}

TEST(SegmentLeakageRows, AnEmptySegmentStillHasARowPerFeature) {
  // A volume of 0 drops no rows. The NaN scores do not leak, and 0 is below the volume threshold
  // of 1000, so the low-volume flag is set.
  const std::vector<LeakageRow> rows = segment_leakage_rows(std::vector<double>{kNaN, kNaN}, 0, 0.9, 1000.0);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_FALSE(rows[0].verdict.leaks);
  EXPECT_TRUE(rows[1].verdict.low_volume);
}

}  // namespace
}  // namespace pellar::core::pipelines
