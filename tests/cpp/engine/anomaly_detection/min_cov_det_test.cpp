/*
 * Tests the robust covariance estimate (minimum covariance determinant) and the percentile cut
 * that turns its squared distances into flagged rows. Most cases build a seeded column-major
 * matrix with outliers planted in the first rows, fit it, and check that those rows are flagged.
 * Others compare with known values, vary the threads or the column scale, or feed singular, tiny
 * and invalid input. Row order matters throughout, since planted rows are recognised by their
 * index alone.
 */
#include "engine/anomaly_detection/detectors/min_cov_det.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "common/pcg64.hpp"

namespace pellar::engine::anomaly_detection::detectors {
namespace {

/// Column-major rows x columns of independent standard normal values (with a correlated
/// second column), and `planted` rows far from the rest at the front.
std::vector<double> normal_matrix(std::int64_t rows, std::int64_t columns, std::int64_t planted,
                                  std::uint64_t seed = 7) {
  common::Pcg64 random(seed);
  std::vector<double> values(static_cast<std::size_t>(rows * columns));
  for (std::int64_t i = 0; i < rows; ++i) {
    double previous = 0.0;
    for (std::int64_t j = 0; j < columns; ++j) {
      double v = random.normal() + (j == 1 ? 0.8 * previous : 0.0);
      // Alternating signs push against the correlation. Column 0 moves to about 8, which would put
      // column 1 near 0.8 * 8 = 6.4, but the shift of -8 leaves it near -1.6.
      if (i < planted) v += 8.0 * (j % 2 == 0 ? 1.0 : -1.0);
      values[static_cast<std::size_t>(j * rows + i)] = v;
      // Stored after the shift, so a planted row's second column builds on the shifted first one.
      previous = v;
    }
  }
  return values;
}

std::vector<std::int64_t> flagged_rows(const std::vector<double>& values, std::int64_t rows, std::int64_t columns) {
  // The cut is a percentile of the distances themselves, so about 2.5 percent of the rows are
  // flagged even in data without outliers.
  return positions_above_percentile(min_cov_det(values, rows, columns).squared_distances, 97.5);
}

bool holds_all_planted(const std::vector<std::int64_t>& flagged, std::int64_t planted) {
  for (std::int64_t i = 0; i < planted; ++i) {
    // Binary search needs ascending positions, an order that the last test in this file checks.
    if (!std::binary_search(flagged.begin(), flagged.end(), i)) return false;
  }
  return true;
}

TEST(MinCovDet, FindsPlantedRowsAtEverySizeOfTheSearch) {
  // The sizes take the three searches: all rows, one merged sample, sample then all rows.
  struct Case {
    std::int64_t rows, columns, planted;
  };
  // Each planted count stays below the number of rows above the cut, for example 6 of about 10 in
  // 400 rows; with more, some planted rows could not be flagged however good the fit.
  for (const Case c : {Case{60, 2, 1}, Case{400, 3, 6}, Case{1200, 4, 20}, Case{6000, 5, 100}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows");
    const std::vector<double> values = normal_matrix(c.rows, c.columns, c.planted);
    const RobustCovariance estimate = min_cov_det(values, c.rows, c.columns);
    EXPECT_TRUE(holds_all_planted(positions_above_percentile(estimate.squared_distances, 97.5), c.planted));
    // A support of 0 means that the row was left out of the fit.
    for (std::int64_t i = 0; i < c.planted; ++i) EXPECT_EQ(estimate.support[static_cast<std::size_t>(i)], 0);
    // The robust location stays with the clean rows (mean 0), which the planted ones would pull.
    for (double m : estimate.location) EXPECT_LT(std::abs(m), 0.25);
  }
}

TEST(MinCovDet, SameMatrixSameEstimateWhateverTheThreads) {
  const std::vector<double> values = normal_matrix(3000, 3, 40);
  const RobustCovariance first = min_cov_det(values, 3000, 3);
  const RobustCovariance again = min_cov_det(values, 3000, 3);
  RobustCovariance alone;
  {
    // The one-thread share lasts only for this block, so the result is declared outside it to be
    // compared afterwards.
    const common::ThreadShare one(1);
    alone = min_cov_det(values, 3000, 3);
  }
  // Exact comparison of doubles: neither a repeated run nor the thread count may change even the
  // rounding.
  EXPECT_EQ(first.squared_distances, again.squared_distances);
  EXPECT_EQ(first.squared_distances, alone.squared_distances);
  EXPECT_EQ(first.covariance, alone.covariance);
}

TEST(MinCovDet, MatchesTheReferenceEstimateOnCleanData) {
  // Rows i = 0..199 of a fixed pattern; scikit-learn's MinCovDet gives on it, whatever its seed:
  // location (0.03032167, 0.4892227), covariance [[0.54551438, 0.22253865], [0.22253865, 0.11032457]].
  constexpr std::int64_t kRows = 200;
  std::vector<double> values(2 * kRows);
  for (std::int64_t i = 0; i < kRows; ++i) {
    const double t = static_cast<double>(i);
    values[static_cast<std::size_t>(i)] = std::sin(t * 1.7) + 0.1 * std::cos(t * 0.3);
    values[static_cast<std::size_t>(kRows + i)] = 0.5 + 0.4 * std::sin(t * 1.7) + 0.2 * std::cos(t * 2.9);
  }
  const RobustCovariance estimate = min_cov_det(values, kRows, 2);
  const std::vector<double> location{0.03032167, 0.4892227};
  const std::vector<double> covariance{0.54551438, 0.22253865, 0.22253865, 0.11032457};
  // The expected numbers are given to about eight digits, so the tolerance is 1e-6 and not machine
  // precision.
  for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(estimate.location[j], location[j], 1e-6);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(estimate.covariance[k], covariance[k], 1e-6);
}

TEST(MinCovDet, ScalingAColumnChangesNoRow) {
  // Scale by powers of ten, tiny and huge: the rows stay those of the unscaled matrix.
  const std::vector<double> values = normal_matrix(900, 3, 12);
  const std::vector<std::int64_t> expected = flagged_rows(values, 900, 3);
  // Squaring values near 1e300 overflows a double, so this factor fails if a covariance is formed
  // before the columns are brought to a common scale.
  for (const double scale : {1e-9, 1e6, 1e300}) {
    std::vector<double> scaled = values;
    // In column-major order the indexes 900 to 1799 are the whole second column.
    for (std::size_t k = 900; k < 1800; ++k) scaled[k] *= scale;
    EXPECT_EQ(flagged_rows(scaled, 900, 3), expected) << scale;
  }
}

TEST(MinCovDet, SingularDataStillRanksTheRows) {
  // A constant column and a column that copies another: the other directions decide.
  constexpr std::int64_t kRows = 300;
  std::vector<double> values = normal_matrix(kRows, 2, 3);
  // Growing the vector appends two whole columns and leaves the first two where they are.
  values.resize(4 * kRows);
  for (std::int64_t i = 0; i < kRows; ++i) {
    values[static_cast<std::size_t>(2 * kRows + i)] = 5.0;
    values[static_cast<std::size_t>(3 * kRows + i)] = 2.0 * values[static_cast<std::size_t>(i)];
  }
  const RobustCovariance estimate = min_cov_det(values, kRows, 4);
  // Four columns span only two directions, because the constant adds none and the copy repeats
  // column 0; the fit must report this and still give usable distances.
  EXPECT_FALSE(estimate.full_rank);
  EXPECT_TRUE(holds_all_planted(positions_above_percentile(estimate.squared_distances, 97.5), 3));
}

TEST(MinCovDet, OneColumnTakesTheShortestHalf) {
  std::vector<double> values;
  for (int i = 0; i < 40; ++i) values.push_back(static_cast<double>(i % 10));
  // Replaces a 3 among four runs of 0 to 9 with a value far outside them.
  values[3] = 100.0;
  const RobustCovariance estimate = min_cov_det(values, 40, 1);
  EXPECT_EQ(estimate.support[3], 0);
  // With 40 rows the cut falls at position 0.975 * 39 = 38.025 of the sorted distances, so only
  // the largest one lies above it.
  EXPECT_EQ(positions_above_percentile(estimate.squared_distances, 97.5), (std::vector<std::int64_t>{3}));
}

TEST(MinCovDet, FewRowsAllInTheSupport) {
  // Two and four rows: the support takes every row, and no consistency cut applies.
  for (const std::int64_t rows : {2, 4}) {
    std::vector<double> values;
    // For two rows the columns are 0, 2.5 and 5, 2.5. Two centred rows span at most one direction,
    // so this case is singular as well, and the distances must still be finite.
    for (std::int64_t k = 0; k < 2 * rows; ++k) values.push_back(static_cast<double>((k * 7) % 5) + 0.5 * k);
    const RobustCovariance estimate = min_cov_det(values, rows, 2);
    EXPECT_EQ(estimate.squared_distances.size(), static_cast<std::size_t>(rows));
    for (double d : estimate.squared_distances) EXPECT_TRUE(std::isfinite(d));
  }
}

TEST(MinCovDet, RefusesWhatItCannotFit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> values;
    std::int64_t rows, columns;
    std::string message;
  };
  const std::vector<Case> cases{
      {{1, nan, 3, 1, 2, 4}, 3, 2, "missing value (NaN)"},
      {{1, inf, 3, 1, 2, 4}, 3, 2, "infinite value"},
      {{1, 2}, 1, 2, "at least two rows, not 1."},
      {{}, 5, 0, "at least one column"},
      {std::vector<double>(60, 2.0), 30, 2, "all the same, so their covariance is 0"},
  };
  for (const Case& c : cases) {
    try {
      min_cov_det(c.values, c.rows, c.columns);
      // Reached only when nothing was thrown, so input that is wrongly accepted fails the test.
      ADD_FAILURE() << c.message;
    } catch (const common::InvalidArgument& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(PositionsAbovePercentile, CountsTheRowsAboveTheInterpolatedCut) {
  struct Case {
    std::size_t size;
    std::size_t above;
  };
  // For 100 values the cut is at position 0.975 * 99 = 96.525, which leaves positions 97, 98 and
  // 99 above it. A single value is its own cut, so none is above, and empty input gives an empty
  // result.
  for (const Case c : {Case{100, 3}, Case{1000, 25}, Case{40, 1}, Case{1, 0}, Case{0, 0}}) {
    std::vector<double> values(c.size);
    // 37 shares no factor with 100, 1000 or 40, so this shuffles 0 to size - 1 without repeats.
    // The loop does not run for size 0, so there is no division by zero.
    for (std::size_t i = 0; i < c.size; ++i) values[i] = static_cast<double>((i * 37) % c.size);
    const std::vector<std::int64_t> above = positions_above_percentile(values, 97.5);
    EXPECT_EQ(above.size(), c.above) << c.size;
    EXPECT_TRUE(std::is_sorted(above.begin(), above.end()));
  }
  // A value equal to the cut is not above it.
  EXPECT_TRUE(positions_above_percentile(std::vector<double>{1.0, 1.0, 1.0}, 97.5).empty());
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::detectors
