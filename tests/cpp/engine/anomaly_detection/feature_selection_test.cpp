/*
 * Exercises select_features with one association test switched on at a time, on small seeded
 * tables, and pair_association on its own. The helper functions build settings, normal noise and
 * category codes of one shared length, so a case differs only in its columns and in the test it
 * enables. The result marks kept columns by position, numeric and categorical apart, or says
 * through keep_all that the whole table stays.
 */
#include "engine/anomaly_detection/core/feature_selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/pcg64.hpp"

namespace pellar::engine::anomaly_detection::core {
namespace {

constexpr std::int64_t kRows = 200;

FeatureSelectionSettings only(bool spearman, bool kruskal, bool cramers, std::size_t total_columns) {
  FeatureSelectionSettings settings;
  settings.spearman_corr_threshold = 0.8;
  settings.kruskal_pvalue_threshold = 0.05;
  settings.cramers_v_threshold = 0.5;
  // The sample size equals the number of rows that the generators produce and the tests pass in.
  settings.sample_size = kRows;
  settings.seed = 3;
  settings.use_spearman_corr = spearman;
  settings.use_kruskal = kruskal;
  settings.use_cramers_v = cramers;
  settings.total_columns = total_columns;
  return settings;
}

std::vector<double> noise(std::uint64_t seed) {
  common::Pcg64 random(seed);
  std::vector<double> values(kRows);
  for (double& v : values) v = random.normal();
  return values;
}

std::vector<std::int64_t> codes(std::uint64_t seed, std::int64_t levels) {
  common::Pcg64 random(seed);
  std::vector<std::int64_t> values(kRows);
  for (auto& v : values) v = static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(levels)));
  return values;
}

TEST(FeatureSelection, EachTestKeepsTheColumnsItTiesTogether) {
  const std::vector<double> base = noise(1);
  std::vector<double> scaled = base;
  // A rising linear map leaves the ranks as they are, so base and scaled have a Spearman
  // correlation of 1, well above the 0.8 threshold.
  for (double& v : scaled) v = 3.0 * v + 1.0;
  const std::vector<std::int64_t> group = codes(5, 3);
  std::vector<double> by_group = noise(2);
  // Moves the rows by 0, 4 or 8 according to their group, far more than the unit spread of the
  // noise, so the groups differ clearly.
  for (std::int64_t i = 0; i < kRows; ++i) by_group[static_cast<std::size_t>(i)] += 4.0 * static_cast<double>(group[i]);
  const std::vector<std::vector<double>> numeric{base, noise(3), scaled};
  const std::vector<std::vector<std::int64_t>> none;

  const FeatureSelection spearman = select_features(numeric, none, kRows, only(true, false, false, 30));
  EXPECT_EQ(spearman.numeric, (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(spearman.keep_all);

  const std::vector<std::vector<double>> against_group{by_group, noise(4)};
  const FeatureSelection kruskal = select_features(against_group, {group}, kRows, only(false, true, false, 30));
  EXPECT_EQ(kruskal.numeric, (std::vector<bool>{true, false}));

  // The same column stands at positions 0 and 2, which ties those two fully; the one between is
  // drawn from another seed.
  const std::vector<std::vector<std::int64_t>> categorical{group, codes(6, 4), group};
  const FeatureSelection cramers = select_features({}, categorical, kRows, only(false, false, true, 30));
  EXPECT_EQ(cramers.categorical, (std::vector<bool>{true, false, true}));
}

TEST(FeatureSelection, NothingSelectedKeepsEveryColumnOfANarrowTable) {
  const std::vector<std::vector<double>> numeric{noise(1), noise(2)};
  // The limit turns on total_columns and not on the two columns passed: 20 still keeps all, 21
  // does not.
  EXPECT_TRUE(select_features(numeric, {}, kRows, only(true, false, false, 20)).keep_all);
  const FeatureSelection wide = select_features(numeric, {}, kRows, only(true, false, false, 21));
  EXPECT_FALSE(wide.keep_all);
  EXPECT_EQ(wide.numeric, (std::vector<bool>{false, false}));
}

TEST(FeatureSelection, CapsEachSideAtAQuarterOfTheColumnsOrTen) {
  // Twelve copies of one column and 30 columns in all: max(15, 20) / 2 = 10 stay, in column order.
  const std::vector<std::vector<double>> numeric(12, noise(1));
  const FeatureSelection selection = select_features(numeric, {}, kRows, only(true, false, false, 30));
  std::vector<bool> expected(12, true);
  // All twelve copies tie equally, so the cap alone decides, and the last two positions drop out.
  expected[10] = expected[11] = false;
  EXPECT_EQ(selection.numeric, expected);
}

TEST(FeatureSelection, PairsWithAMissingSideAreLeftOut) {
  bool has_cells = true;
  // A code of -1 stands for a missing category, so no row here has both sides present.
  const std::vector<std::int64_t> missing(4, -1);
  EXPECT_EQ(pair_association(missing, {0, 1, 0, 1}, {0, 1, 2, 3}, has_cells), 0.0);
  // The flag began as true, so the call itself must clear it; it tells a 0.0 for want of data from
  // a measured 0.0.
  EXPECT_FALSE(has_cells);
  const double v = pair_association({0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1}, {0, 1, 2, 3, 4, 5}, has_cells);
  EXPECT_TRUE(has_cells);
  EXPECT_GT(v, 0.5);
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::core
