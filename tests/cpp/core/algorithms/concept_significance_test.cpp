/*
 * Checks the chi-square test for concept drift, from counting rows to deciding which p-values
 * stand out. Count tables by feature and target class are built by hand or by class_counts, and
 * the statistics are compared with reference values. Further cases pin down when a class adds no
 * evidence, which shows as zero degrees of freedom and a p-value of exactly 1.
 */
#include "core/algorithms/concept_significance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pellar::core::algorithms {
namespace {

// Counts by feature class (outer) and target class (inner).
ClassCounts counts(const std::vector<std::vector<std::int64_t>>& by_class) {
  // Flattens the table with the target classes of one feature class side by side. The first inner
  // list sets the number of target classes, so the others must have the same length.
  ClassCounts result;
  result.feature_classes = by_class.size();
  result.target_classes = by_class.empty() ? 0 : by_class.front().size();
  for (const auto& within : by_class) result.counts.insert(result.counts.end(), within.begin(), within.end());
  return result;
}

TEST(ConceptSignificance, CountsRowsByFeatureAndTargetClass) {
  const std::vector<std::int64_t> target{0, 1, 1, 0, 1, -1, 1};
  const std::vector<std::int64_t> feature{0, 0, 2, 2, 2, 1, -1};
  const ClassCounts counted = class_counts(target, feature, 2, 3);
  // Pairs of cells belong to feature classes 0, 1 and 2. Class 1 stays at 0, 0 because its single
  // row has target -1, and the last row is dropped for its feature of -1.
  EXPECT_EQ(counted.counts, (std::vector<std::int64_t>{1, 1, 0, 0, 1, 2}));
  EXPECT_EQ(std::vector<std::int64_t>(counted.within(2).begin(), counted.within(2).end()),
            (std::vector<std::int64_t>{1, 2}));
  // An index out of range is left out rather than read past the counts.
  const std::vector<std::int64_t> wide_target{5};
  const std::vector<std::int64_t> wide_feature{0};
  // With two target classes, target 5 in feature class 0 would land on flat index 0 * 2 + 5 = 5,
  // which is within the six cells. All zeros therefore show that the target is checked by itself,
  // not just the final index.
  EXPECT_EQ(class_counts(wide_target, wide_feature, 2, 3).counts, std::vector<std::int64_t>(6, 0));
}

TEST(ConceptSignificance, SumsTheChiSquareOfEveryFeatureClass) {
  // scipy.stats.chi2_contingency(..., correction=False): [[30, 20], [15, 35]] gives 9.0909 on
  // one degree of freedom, [[10, 40, 50], [20, 30, 50]] gives 4.7619 on two; chi2.sf(13.8528, 3).
  const ClassCounts base = counts({{30, 20, 0}, {10, 40, 50}});
  // The third target class is empty on both sides of the first feature class, so it adds no degree
  // of freedom there: 1 + 2 gives 3, not 4.
  const ClassCounts comparison = counts({{15, 35, 0}, {20, 30, 50}});
  const ChiSquare summed = concept_drift_chi_square(base, comparison);
  EXPECT_NEAR(summed.statistic, 9.09090909090909 + 4.761904761904762, 1e-12);
  EXPECT_EQ(summed.degrees_of_freedom, 3U);
  EXPECT_NEAR(concept_drift_pvalue(base, comparison), 0.0031125004274414896, 1e-13);
}

TEST(ConceptSignificance, SparseAndOneSidedClassesAddNothing) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::int64_t>> base;
    std::vector<std::vector<std::int64_t>> comparison;
  };
  const std::vector<Case> cases{
      {"a class of one row on each side", {{1, 0}}, {{0, 1}}},
      {"a class of two rows", {{2, 0}}, {{0, 2}}},
      {"a class only the base has", {{400, 10}}, {{0, 0}}},
      {"a class only the comparison has", {{0, 0}}, {{10, 300}}},
      {"no classes", {}, {}},
  };
  for (const Case& c : cases) {
    const ClassCounts base = counts(c.base);
    const ClassCounts comparison = counts(c.comparison);
    EXPECT_EQ(concept_drift_chi_square(base, comparison).degrees_of_freedom, 0U) << c.what;
    EXPECT_EQ(concept_drift_pvalue(base, comparison), 1.0) << c.what;
  }
  // Beside a compared class they leave its test as it is.
  const ClassCounts base = counts({{30, 20}, {1, 0}, {400, 10}});
  // Only the first feature class is compared here, so the p-value is that of 9.0909 on one degree
  // of freedom.
  const ClassCounts comparison = counts({{15, 35}, {0, 1}, {0, 0}});
  EXPECT_NEAR(concept_drift_pvalue(base, comparison), 0.0025688315270227164, 1e-13);
}

TEST(ConceptSignificance, DifferentTargetClassesCompareNothing) {
  EXPECT_EQ(concept_drift_pvalue(counts({{30, 20}}), counts({{15, 35, 0}})), 1.0);
}

TEST(ConceptSignificance, BeyondChanceAtTheFamilyWiseLevel) {
  // Four features: the level is 0.0125; NaN is no evidence.
  const std::vector<double> pvalues{0.0124, 0.0125, 0.5, std::numeric_limits<double>::quiet_NaN()};
  // The level is 0.05 / 4 and the comparison is strict, so a p-value of exactly 0.0125 is not
  // beyond chance.
  EXPECT_EQ(concept_drift_beyond_chance(pvalues), (std::vector<bool>{true, false, false, false}));
  // A single feature leaves the level undivided at 0.05, so 0.049 passes.
  const std::vector<double> one{0.049};
  EXPECT_EQ(concept_drift_beyond_chance(one), std::vector<bool>{true});
  EXPECT_TRUE(concept_drift_beyond_chance(std::vector<double>{}).empty());
}

}  // namespace
}  // namespace pellar::core::algorithms
