#include "core/snapshots/drift_chance.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <vector>

namespace pellar::core::snapshots {
namespace {

struct Sample {
  std::vector<double> shares;
  std::size_t rows = 0;
};

Sample sample_of(const std::vector<double>& counts) {
  const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
  Sample sample;
  for (const double count : counts) sample.shares.push_back(count / total);
  sample.rows = static_cast<std::size_t>(total);
  return sample;
}

// scipy.stats.chi2_contingency([base, comparison], correction=False)[1].
struct BinsCase {
  std::vector<double> base, comparison;
  double p_value;
};

TEST(DriftChance, BinnedPValueIsTheChiSquareTestOfTheTwoSidesCounts) {
  const BinsCase cases[] = {
      {{30, 50, 20}, {20, 50, 30}, 0.1353352832366127},
      {{100, 100}, {100, 100}, 1.0},
      {{40, 60, 80, 20}, {60, 60, 60, 20}, 0.07659322501675195},
  };
  for (const BinsCase& c : cases) {
    const Sample base = sample_of(c.base);
    const Sample comparison = sample_of(c.comparison);
    EXPECT_NEAR(binned_drift_pvalue(base.shares, base.rows, comparison.shares, comparison.rows), c.p_value, 1e-9);
  }
}

TEST(DriftChance, ASideWithoutRowsOrBinsIsNoEvidence) {
  const std::vector<double> shares{0.5, 0.5};
  EXPECT_EQ(binned_drift_pvalue(shares, 0, shares, 100), 1.0);
  EXPECT_EQ(binned_drift_pvalue({}, 100, {}, 100), 1.0);
}

// Thirty bins of 240 rows a side with the noise of chance: Jensen-Shannon is 0.135, beyond its
// default 0.1, and the test finds nothing; a third of the bins holding two thirds of the rows
// is found.
TEST(DriftChance, ChanceDifferencesOfSmallSamplesAreNotEvidenceAndAShiftIs) {
  std::vector<double> base(30, 8.0);
  std::vector<double> noisy = base;
  for (std::size_t i = 0; i < noisy.size(); i += 2) {
    noisy[i] += 3.0;
    noisy[i + 1] -= 3.0;
  }
  std::vector<double> shifted(30, 4.0);
  for (std::size_t i = 20; i < 30; ++i) shifted[i] += 12.0;
  const Sample a = sample_of(base);
  const Sample b = sample_of(noisy);
  const Sample c = sample_of(shifted);
  EXPECT_GT(binned_drift_pvalue(a.shares, a.rows, b.shares, b.rows), 0.05);
  EXPECT_LT(binned_drift_pvalue(a.shares, a.rows, c.shares, c.rows), 0.01);
}

// A text of many values listed as a frame lists them, the base's first: 400 values seen once
// on either side, 100 shared. Pooled in that order the base's values fill the first bins and
// the comparison's the last, which looked like a change (p far below 0.05).
TEST(DriftChance, RareCategoriesArePooledByTheirCountsNotByTheSideThatListsThemFirst) {
  std::vector<double> base(700, 0.0);
  std::vector<double> comparison(700, 0.0);
  for (std::size_t i = 0; i < 400; ++i) base[i] = 1.0;
  for (std::size_t i = 300; i < 700; ++i) comparison[i] = 1.0;
  const Sample a = sample_of(base);
  const Sample b = sample_of(comparison);
  EXPECT_LT(binned_drift_pvalue(a.shares, a.rows, b.shares, b.rows), 1e-6);       // the neighbours' pooling
  EXPECT_EQ(binned_drift_pvalue(a.shares, a.rows, b.shares, b.rows, true), 1.0);  // one pool: no test
  // Categories common enough are tested alone, the rare ones beside them as one bin: a common
  // category that moved is found, and an unmoved one is not.
  std::vector<double> moved_base = base;
  std::vector<double> moved_comparison = comparison;
  moved_base.insert(moved_base.end(), {300.0, 300.0});
  moved_comparison.insert(moved_comparison.end(), {200.0, 400.0});
  const Sample c = sample_of(moved_base);
  const Sample d = sample_of(moved_comparison);
  EXPECT_LT(binned_drift_pvalue(c.shares, c.rows, d.shares, d.rows, true), 1e-6);
  std::vector<double> still_comparison = comparison;
  still_comparison.insert(still_comparison.end(), {300.0, 300.0});
  const Sample e = sample_of(still_comparison);
  EXPECT_GT(binned_drift_pvalue(c.shares, c.rows, e.shares, e.rows, true), 0.05);
}

TEST(DriftChance, OnlyADistanceLeftToItsDefaultBoundAndSidesIsJudgedAgainstChance) {
  struct Case {
    bool from_table, p_value, sides_unset, judged;
  };
  const Case cases[] = {
      {true, false, true, true},    // psi at its default (0.0, 0.2)
      {false, false, true, false},  // a bound the caller names
      {true, true, true, false},    // a p-value: its own family-wise level
      {true, false, false, false},  // sides the caller chose
  };
  for (const Case& c : cases) {
    ResolvedThreshold threshold;
    threshold.from_table = c.from_table;
    threshold.p_value = c.p_value;
    threshold.sides_unset = c.sides_unset;
    EXPECT_EQ(judged_beyond_chance(threshold), c.judged);
  }
}

}  // namespace
}  // namespace pellar::core::snapshots
