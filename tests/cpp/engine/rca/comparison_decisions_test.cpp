/*
 * Checks the small decisions behind a data comparison: turning a metric's name into its enum
 * value, wording the outcome, and finding the values or matrix cells that exceed a threshold. Both
 * threshold scans compare magnitudes strictly and leave NaN out.
 */
#include "engine/rca/data_diff/comparison_decisions.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pellar::engine::rca::data_diff {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(ComparisonDecisions, MetricsAreKnownByTheirNames) {
  EXPECT_EQ(diff_metric("moments"), DiffMetric::kMoments);
  EXPECT_EQ(diff_metric("corr_det"), DiffMetric::kCorrDet);
  EXPECT_EQ(diff_metric("target_corr"), DiffMetric::kTargetCorr);
  // Matching is case-sensitive, and an unknown or empty name maps to kOther instead of failing.
  EXPECT_EQ(diff_metric("Corr"), DiffMetric::kOther);
  EXPECT_EQ(diff_metric(""), DiffMetric::kOther);
}

TEST(ComparisonDecisions, MessagesSayWhatWasFound) {
  struct Case {
    DiffMetric metric;
    const char* name;
    bool evaluated, triggered;
    const char* message;
  };
  // A triggered metric has its own fixed wording. The passed name shows only in the "not
  // evaluated" message, which is how a kOther metric such as "shape" can still be named.
  const Case cases[] = {
      {DiffMetric::kMoments, "moments", true, true, "Significant difference in moments"},
      {DiffMetric::kMi, "mi", true, true, "Significant difference in MI"},
      {DiffMetric::kCorr, "corr", true, true, "Significant difference in correlation"},
      {DiffMetric::kCorrDet, "corr_det", true, true, "Significant difference in correlation determinant"},
      {DiffMetric::kCorrAvg, "corr_avg", true, true, "Significant average difference in correlation"},
      {DiffMetric::kCv, "cv", true, true, "Significant difference in CV"},
      {DiffMetric::kTargetCorr, "target_corr", true, true, "Significant change in target-feature correlation"},
      {DiffMetric::kCv, "cv", true, false, "OK"},
      {DiffMetric::kCv, "cv", false, false, "Metric cv not evaluated"},
      {DiffMetric::kOther, "shape", false, false, "Metric shape not evaluated"},
  };
  for (const Case& c : cases) EXPECT_EQ(decision_message(c.metric, c.name, c.evaluated, c.triggered), c.message);
}

TEST(ComparisonDecisions, OnlyValuesOverTheThresholdPass) {
  const double values[] = {0.1, -0.6, 0.5, kNan, 0.7};
  // -0.6 passes by its magnitude, 0.5 only equals the threshold, and NaN compares false, which
  // leaves positions 1 and 4.
  EXPECT_EQ(beyond_threshold(values, 0.5), (std::vector<std::size_t>{1, 4}));
  EXPECT_TRUE(beyond_threshold({}, 0.0).empty());
}

TEST(ComparisonDecisions, OnlyCellsAboveTheDiagonalAreRead) {
  // 2 rows by 3 columns: the diagonal and the cell below it are large too.
  const double matrix[] = {9.0, 0.8, -0.2, 9.0, 9.0, kNan};
  using Cells = std::vector<std::pair<std::size_t, std::size_t>>;
  // The cells are stored row by row, so those above the diagonal are 0.8 at (0, 1), -0.2 at (0, 2)
  // and NaN at (1, 2). Lowering the threshold to 0.1 adds (0, 2) by its magnitude, but not the
  // NaN.
  EXPECT_EQ(upper_cells_beyond(matrix, 2, 3, 0.5), (Cells{{0, 1}}));
  EXPECT_EQ(upper_cells_beyond(matrix, 2, 3, 0.1), (Cells{{0, 1}, {0, 2}}));
}

}  // namespace
}  // namespace pellar::engine::rca::data_diff
