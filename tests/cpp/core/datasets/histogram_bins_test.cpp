#include "core/datasets/histogram_bins.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pellar::core::datasets {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(HistogramBins, InfiniteAndHugeValuesTakeNoPartInTheExtremes) {
  const std::vector<double> values = {kNaN, 2.0, -kInf, 1e308, 5.0, kInf, -1.7e308, 3.0};
  const ColumnSummary summary = summarise_column(values, 100);
  EXPECT_EQ(summary.present, 7u);
  EXPECT_EQ(summary.in_range, 3u);
  EXPECT_EQ(summary.minimum, 2.0);
  EXPECT_EQ(summary.maximum, 5.0);
  EXPECT_EQ(summary.distinct, 3u);
  EXPECT_TRUE(summary.whole);
}

TEST(HistogramBins, TheLimitKeepsTheRangeAndItsWideningFinite) {
  EXPECT_TRUE(forms_edges(kLargestEdgeValue));
  EXPECT_TRUE(forms_edges(-kLargestEdgeValue));
  EXPECT_FALSE(forms_edges(std::nextafter(kLargestEdgeValue, kInf)));
  EXPECT_FALSE(forms_edges(kNaN));
  EXPECT_TRUE(std::isfinite(kLargestEdgeValue - -kLargestEdgeValue));
  EXPECT_TRUE(std::isfinite(kLargestEdgeValue + 0.001 * kLargestEdgeValue));
}

TEST(HistogramBins, ValuesOutsideTheEdgesAreCountedInTheOuterBins) {
  const std::vector<double> edges = {0.997, 2.0, 3.0, 4.0};
  const std::vector<double> values = {-kInf, 1.0, 2.0, 2.5, 4.0, 1e308, kInf, kNaN};
  EXPECT_EQ(bin_counts(values, edges), (std::vector<std::int64_t>{3, 1, 3}));
}

TEST(HistogramBins, DistinctValuesAreCountedUpToTheCap) {
  std::vector<double> values;
  for (int i = 0; i < 10; ++i) values.push_back(i + 0.5);
  const ColumnSummary summary = summarise_column(values, 4);
  EXPECT_EQ(summary.distinct, 5u);
  EXPECT_FALSE(summary.whole);
  EXPECT_EQ(summary.maximum, 9.5);
}

}  // namespace
}  // namespace pellar::core::datasets
