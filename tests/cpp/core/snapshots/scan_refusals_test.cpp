#include "core/snapshots/scan_refusals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace pellar::core::snapshots {
namespace {

TEST(ScanRefusals, AThresholdIsANumberOfAtLeastZeroAndAShareAtMostOne) {
  struct Case {
    bool real;
    double value;
    bool share;
    const char* shown;
    std::optional<std::string> refusal;
  };
  const std::string negative = "threshold for scan_outliers must be a number of at least 0; got -1.0.";
  const std::string share =
      "threshold for scan_outliers is a share of a column's rows, a number from 0 to 1 such as 0.9 for 90%; got 1.5.";
  const Case cases[] = {
      {true, 3.0, false, "3.0", std::nullopt},
      {true, 0.0, true, "0", std::nullopt},
      {true, 1.0, true, "1", std::nullopt},
      {true, 1.5, false, "1.5", std::nullopt},  // a z-score bound may exceed 1
      {true, -1.0, false, "-1.0", negative},
      {true, 1.5, true, "1.5", share},
      {true, std::nan(""), false, "nan", "threshold for scan_outliers must be a number of at least 0; got nan."},
      {false, 0.0, false, "'high'", "threshold for scan_outliers must be a number of at least 0; got 'high'."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threshold_refusal("for scan_outliers", c.real, c.value, c.share, c.shown), c.refusal) << c.shown;
  }
}

TEST(ScanRefusals, OnlyTheMissingDataAndSparsityThresholdsAreShares) {
  EXPECT_TRUE(threshold_is_share("scan_missing_data"));
  EXPECT_TRUE(threshold_is_share("scan_sparsity"));
  EXPECT_FALSE(threshold_is_share("outlier_scan"));
  EXPECT_FALSE(threshold_is_share(""));
}

TEST(ScanRefusals, TheScansThatReadPandasColumnsArePandasOnly) {
  for (const char* scan : {"MixedDatatypesMetricScan", "DistributionChangeMetricScan", "ConceptDriftMetricScan",
                           "TargetLeakageScan", "DemographicLeakageScan"}) {
    EXPECT_TRUE(scan_is_pandas_only(scan)) << scan;
  }
  for (const char* scan : {"DriftMetricScan", "TargetDriftMetricScan", "AccuracyMetricScan", "BiasMetricScan",
                           "CategoricalDataMetricsScan", "MissingDataScan", "SparsityScan", "OutlierScan",
                           "DatasetDuplicateRowScan", "MissingUnknownFeatureCategoryScan", ""}) {
    EXPECT_FALSE(scan_is_pandas_only(scan)) << scan;
  }
}

TEST(ScanRefusals, APandasOnlyScanSaysSoAndWhatToDo) {
  EXPECT_EQ(pandas_only_refusal("scan_mixed_datatypes", "spark"),
            "scan_mixed_datatypes runs on pandas datasets only, and this snapshot holds a spark dataset; build pandas "
            "datasets of the same rows (toPandas() of each split) to run it.");
  const std::string predictions = spark_predictions_refusal("scan_accuracy_metrics");
  EXPECT_EQ(predictions.rfind("scan_accuracy_metrics needs the model's predictions of Spark rows", 0), 0u);
  EXPECT_NE(predictions.find("`import pellar_navlet.spark.models`"), std::string::npos);
}

TEST(ScanRefusals, AnUntestedFeatureIsExplainedByWhatItIs) {
  struct Case {
    UntestedFeature feature;
    const char* starts;
  };
  const Case cases[] = {
      {{true, false, false}, "it is the target, which is categorical"},
      {{true, true, true}, "it is the target, which is categorical"},
      {{false, false, false}, "it is not a column of the dataset"},
      {{false, true, true}, "it is typed categorical, and the z-score test takes continuous features only"},
      {{false, true, false}, "it is not a continuous feature (an id or date feature)"},
  };
  for (const Case& c : cases) EXPECT_EQ(untested_reason(c.feature).rfind(c.starts, 0), 0u) << c.starts;
}

TEST(ScanRefusals, AnUnjudgedDriftValueIsSaidWhyItWasNotJudged) {
  struct Case {
    bool absent;
    double value;
    bool within_chance;
    Unjudged kind;
  };
  const Case cases[] = {
      {false, 0.3, false, Unjudged::kJudged},      {true, 0.0, false, Unjudged::kNoValue},
      {true, 0.0, true, Unjudged::kNoValue},  // no value comes before chance
      {false, std::nan(""), true, Unjudged::kNaN}, {false, 0.3, true, Unjudged::kWithinChance},
  };
  for (const Case& c : cases) EXPECT_EQ(unjudged_kind(c.absent, c.value, c.within_chance), c.kind) << c.value;
  EXPECT_EQ(unjudged_line(Unjudged::kNoValue, "psi", "city"),
            "Drift measure 'psi' for city has no value; it is counted as tested without an issue.");
  EXPECT_EQ(unjudged_line(Unjudged::kNaN, "psi", "city"),
            "Drift measure 'psi' for city is NaN; it is counted as tested without an issue.");
  EXPECT_EQ(unjudged_line(Unjudged::kWithinChance, "jensen_shannon", "age", "0.25", "0.4"),
            "Concept drift measure 'jensen_shannon' for age = 0.25 crosses its threshold, but the change of the "
            "target's distribution is within chance (p = 0.4); it is counted as tested without an issue.");
}

}  // namespace
}  // namespace pellar::core::snapshots
