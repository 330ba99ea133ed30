#include "core/pipelines/binning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::pipelines {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> bins_of(const std::vector<double>& values, const std::vector<double>& edges) {
  std::vector<double> bins(values.size());
  assign_bins(values, edges, bins);
  return bins;
}

TEST(Binning, EdgesAreLinearQuantilesOfThePresentValues) {
  const std::vector<double> levels = {0.0, 0.5, 1.0};
  EXPECT_EQ(bin_edges(std::vector<double>{4, 1, 3, 2}, levels), (std::vector<double>{1.0, 2.5, 4.0}));
  EXPECT_EQ(bin_edges(std::vector<double>{4, kNaN, 1, 3, 2, kNaN}, levels), (std::vector<double>{1.0, 2.5, 4.0}));
}

TEST(Binning, NoPresentValueGivesNaNEdges) {
  const std::vector<double> levels = {0.0, 0.5};
  for (const auto& reference : {std::vector<double>{}, std::vector<double>{kNaN, kNaN}}) {
    const std::vector<double> edges = bin_edges(reference, levels);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_TRUE(std::isnan(edges[0]) && std::isnan(edges[1]));
    EXPECT_EQ(bins_of({-1.0, 5.0}, edges), (std::vector<double>{0.0, 0.0}));
  }
}

TEST(Binning, ALevelOutsideZeroToOneIsRefused) {
  EXPECT_THROW(bin_edges(std::vector<double>{1, 2}, std::vector<double>{1.5}), common::InvalidArgument);
  EXPECT_THROW(bin_edges(std::vector<double>{1, 2}, std::vector<double>{kNaN}), common::InvalidArgument);
}

TEST(Binning, ABinCountsTheEdgesStrictlyBelowAndNaNStaysNaN) {
  const std::vector<double> edges = {1.0, 2.0, 2.0, 3.0};
  const std::vector<double> bins = bins_of({0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 9.0, kNaN}, edges);
  const std::vector<double> expected = {0, 0, 1, 1, 3, 3, 4};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(bins[i], expected[i]) << i;
  EXPECT_TRUE(std::isnan(bins[7]));
}

TEST(Binning, ColumnsAreBinnedAgainstTheirOwnReference) {
  const std::vector<double> a = {1, 2, 3, 4}, b = {10, 10, 10}, levels = {0.5};
  std::vector<double> bins_a(a.size()), bins_b(b.size());
  std::vector<BinningColumn> columns(2);
  columns[0].reference = a;
  columns[0].values = {a};
  columns[0].bins = {bins_a};
  columns[1].reference = b;
  columns[1].values = {b};
  columns[1].bins = {bins_b};
  bin_columns(columns, levels);
  EXPECT_EQ(columns[0].edges, (std::vector<double>{2.5}));
  EXPECT_EQ(columns[1].edges, (std::vector<double>{10.0}));
  EXPECT_EQ(bins_a, (std::vector<double>{0, 0, 1, 1}));
  EXPECT_EQ(bins_b, (std::vector<double>{0, 0, 0}));
}

}  // namespace
}  // namespace pellar::core::pipelines
