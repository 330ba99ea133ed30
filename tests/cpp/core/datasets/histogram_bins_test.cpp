/*
 * Checks how a column is summarised, cut into bins, counted and labelled. The summary finds
 * extremes among the values fit to form edges, and cut_extremes turns two extremes into exact
 * edges for counting and rounded breaks for labels. Values beyond the edges, infinities included,
 * are still counted in the outer bins, while NaN is not counted. Counts are compared with a plain
 * edge search, and cuts with written-out values.
 */
#include "core/datasets/histogram_bins.hpp"

#include "common/errors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace pellar::core::datasets {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(HistogramBins, InfiniteAndHugeValuesTakeNoPartInTheExtremes) {
  const std::vector<double> values = {kNaN, 2.0, -kInf, 1e308, 5.0, kInf, -1.7e308, 3.0};
  const ColumnSummary summary = summarise_column(values, 100);
  // Of the eight values only the NaN is absent. The infinities and the two huge finite values are
  // present but outside the range that forms edges, leaving 2, 5 and 3. Wholeness is not spoiled
  // by the infinities here, unlike in number_facts.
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
  // A bin includes its upper edge, so 2.0 joins -infinity and 1.0 in the first bin. The last takes
  // 4.0, 1e308 and infinity, and the counts add up to 7 because NaN is skipped.
  EXPECT_EQ(bin_counts(values, edges), (std::vector<std::int64_t>{3, 1, 3}));
}

// Each value in the bin a search of the edges finds: the first edge at or above it closes it.
TEST(HistogramBins, CountsAreThoseOfASearchOfTheEdges) {
  auto searched = [](const std::vector<double>& values, const std::vector<double>& edges) {
    std::vector<std::int64_t> counts(edges.size() - 1, 0);
    for (double v : values) {
      if (std::isnan(v)) continue;
      auto at = static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), v) - edges.begin());
      // A value of 1.5 in the first edge set finds index 3 and goes to bin 2. Index 0 is kept at 0
      // because subtracting 1 would wrap the unsigned number, and a value above the last edge is
      // pulled back into the last bin.
      ++counts[std::min(at == 0 ? 0 : at - 1, counts.size() - 1)];
    }
    return counts;
  };
  std::mt19937_64 generator(5);
  std::normal_distribution<double> normal(0.0, 2.0);
  // With the repeated edge, 0.0 finds the first of the two and the next double above it passes
  // both, so the bin between them stays empty.
  const std::vector<std::vector<double>> edge_sets = {
      {-3.0, -1.5, 0.0, 1.5, 3.0},               // equal widths
      {-3.0, -2.9, 0.0, 0.1, 2.0, 3.0},          // uneven
      {-1.0, 0.0, 0.0, 1.0},                     // a repeated edge
      {0.1 * 3, 0.6, 0.9000000000000001, 1.2}};  // edges off the grid by an ulp
  for (const auto& edges : edge_sets) {
    std::vector<double> values(20000);
    for (double& v : values) v = normal(generator);
    values.insert(values.end(), edges.begin(), edges.end());  // exactly on each edge
    // The next double above an edge belongs to the following bin, so an index computed with a
    // rounding error would show here.
    for (double e : edges) values.push_back(std::nextafter(e, kInf));
    values.insert(values.end(), {kInf, -kInf, kNaN, 1e308});
    EXPECT_EQ(bin_counts(values, edges), searched(values, edges));
  }
}

TEST(HistogramBins, DistinctValuesAreCountedUpToTheCap) {
  std::vector<double> values;
  for (int i = 0; i < 10; ++i) values.push_back(i + 0.5);
  const ColumnSummary summary = summarise_column(values, 4);
  // Five means "more than the cap of 4"; counting stops there. The maximum of 9.5 comes from the
  // last value, so the extremes still cover the whole column.
  EXPECT_EQ(summary.distinct, 5u);
  EXPECT_FALSE(summary.whole);
  EXPECT_EQ(summary.maximum, 9.5);
}

// Edges and label breaks as pandas' cut(Series([lo, hi]), n, include_lowest=True) gives them.
struct CutCase {
  double low, high;
  std::int64_t count;
  std::vector<double> edges, breaks;
};

TEST(HistogramBins, ExtremesAreCutAsPandasCutsThem) {
  // In the first case the lowest edge is 0.1 - 0.001 * 7.2 = 0.0928, so that the minimum falls
  // inside the first bin. Equal extremes are widened on both sides, 2.0 by 0.002 and 0.0 by 0.001.
  // Breaks are the edges rounded to fewer digits, with the first lowered by a further 0.001, as in
  // 0.0928 to 0.0918.
  const std::vector<CutCase> cases = {
      {0.1,
       7.3,
       5,
       {0.09280000000000001, 1.54, 2.98, 4.42, 5.859999999999999, 7.3},
       {0.09179999999999999, 1.54, 2.98, 4.42, 5.86, 7.3}},
      {2.0, 2.0, 3, {1.998, 1.9993333333333332, 2.0006666666666666, 2.002}, {1.997, 1.999, 2.001, 2.002}},
      {0.0, 0.0, 2, {-0.001, 0.0, 0.001}, {-0.002, 0.0, 0.001}},
      {-0.00123,
       0.0456,
       4,
       {-0.00127683, 0.0104775, 0.022185000000000003, 0.0338925, 0.0456},
       {-0.00228, 0.0105, 0.0222, 0.0339, 0.0456}},
  };
  for (const CutCase& c : cases) {
    const std::optional<CutBins> cut = cut_extremes(c.low, c.high, c.count);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->edges, c.edges) << c.low << " " << c.high;
    EXPECT_EQ(cut->breaks, c.breaks) << c.low << " " << c.high;
  }
  // Extremes equal but for their last digits, whose edges would repeat, are cut as the minimum alone.
  const std::vector<std::tuple<double, double, std::int64_t>> close = {
      {1e16, 1e16 + 2, 15},
      {0.003414553566944987, 0.0034145535669449904, 15},
      {0.5, std::nextafter(0.5, 1.0), 10},
      {0.0, 5e-324, 10}};
  for (const auto& [low, high, count] : close) {
    const std::optional<CutBins> cut = cut_extremes(low, high, count);
    const std::optional<CutBins> one = cut_extremes(low, low, count);
    ASSERT_TRUE(cut.has_value() && one.has_value()) << low;
    EXPECT_EQ(cut->edges, one->edges) << low;
    EXPECT_EQ(cut->breaks, one->breaks) << low;
    EXPECT_LT(cut->edges.front(), low);
    EXPECT_GE(cut->edges.back(), high);
  }
  EXPECT_FALSE(cut_extremes(5e-324, 5e-324, 15).has_value());  // even one value's edges repeat
  // A bin count of 0 is an invalid argument and throws, whereas extremes that cannot be cut give
  // an empty optional.
  EXPECT_THROW(cut_extremes(0.0, 1.0, 0), common::InvalidArgument);
}

TEST(HistogramBins, LabelsAreRoundedMidpointsOrLeftBreaks) {
  EXPECT_EQ(bin_label(0.5, 1.5, true), "1");
  EXPECT_EQ(bin_label(1.5, 3.5, true), "2");  // 2.5 rounds half to even
  // The midpoint -0.2 rounds to zero and is written without a minus sign.
  EXPECT_EQ(bin_label(-0.7, 0.3, true), "0");
  EXPECT_EQ(bin_label(0.09179999999999999, 1.54, false), "0.09");
  // The midpoint 2e20 is beyond 64-bit integers and must still be written in full, without an
  // exponent.
  EXPECT_EQ(bin_label(1e20, 3e20, true), "200000000000000000000");
}

}  // namespace
}  // namespace pellar::core::datasets
