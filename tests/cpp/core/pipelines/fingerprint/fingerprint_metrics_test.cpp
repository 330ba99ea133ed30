/*
 * Checks the rules that decide which metrics a feature gets and how their values are handled. The
 * feature type gives an ordered list of metrics, which an optional filter can narrow. Other rules
 * sort storage names into texts, categories and numbers, choose the storage of grouped results,
 * and say when a number kind may be summarised natively.
 */
#include "core/pipelines/fingerprint/fingerprint_metrics.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellar::core::pipelines::fingerprint {
namespace {

using Names = std::vector<std::string>;

TEST(FingerprintMetrics, EachKindTakesItsMetricsInTableOrder) {
  struct Case {
    FeatureType type;
    Names expected;
  };
  // Dates have no sum and ids have neither sum nor deviation, while categories keep the three
  // counts alone. The comparison is between vectors, so the order is checked as well as the names.
  const Case cases[] = {
      {FeatureType::kContinuous, {"count", "min", "max", "mean", "median", "missing", "sum", "unique", "std"}},
      {FeatureType::kCategorical, {"count", "missing", "unique"}},
      {FeatureType::kDate, {"count", "min", "max", "mean", "median", "missing", "unique", "std"}},
      {FeatureType::kId, {"count", "min", "max", "mean", "median", "missing", "unique"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wanted_metrics(c.type, std::nullopt), c.expected) << static_cast<int>(c.type);
  }
}

TEST(FingerprintMetrics, AFilterKeepsTableOrderAndDropsWhatTheKindLacks) {
  struct Case {
    FeatureType type;
    std::optional<Names> only;
    Names expected;
  };
  // No filter and an empty filter are different: nullopt keeps the three categorical metrics, an
  // empty list keeps nothing. A name no type has, such as \"variance\", is dropped without an
  // error.
  const Case cases[] = {
      {FeatureType::kContinuous, Names{"std", "mean"}, {"mean", "std"}},
      {FeatureType::kCategorical, Names{"mean", "unique"}, {"unique"}},
      {FeatureType::kDate, Names{"sum"}, {}},
      {FeatureType::kId, Names{}, {}},
      {FeatureType::kContinuous, Names{"variance"}, {}},
      {FeatureType::kCategorical, std::nullopt, {"count", "missing", "unique"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wanted_metrics(c.type, c.only), c.expected) << static_cast<int>(c.type);
  }
}

TEST(FingerprintMetrics, AColumnsStorageSaysWhetherItHoldsTextsCategoriesOrNumbers) {
  for (const char* name : {"object", "string", "str"}) EXPECT_EQ(storage_class(name), StorageClass::kText) << name;
  // An interval's name contains that of its number type, as in \"interval[int64, right]\", yet it
  // must be classed as categories and not as numbers.
  for (const char* name : {"category", "period[M]", "period[D]", "interval[int64, right]", "interval[float64, both]"}) {
    EXPECT_EQ(storage_class(name), StorageClass::kCategories) << name;
  }
  // Capitalised nullable types and time stamps with a zone belong here too, so a match on plain
  // lower-case names is not enough.
  for (const char* name : {"float64", "Int64", "boolean", "bool", "datetime64[ns]", "datetime64[ns, UTC]"}) {
    EXPECT_EQ(storage_class(name), StorageClass::kNumbers) << name;
  }
}

TEST(FingerprintMetrics, GroupedValuesAreStoredByWhatTheMetricCounts) {
  for (const char* name : {"count", "missing", "unique"}) EXPECT_EQ(metric_storage(name), MetricStorage::kInteger);
  // These can be fractions even for whole numbers: the mean of 1 and 2 is 1.5.
  for (const char* name : {"mean", "median", "std"}) EXPECT_EQ(metric_storage(name), MetricStorage::kFloat);
  for (const char* name : {"min", "max", "sum"}) EXPECT_EQ(metric_storage(name), MetricStorage::kColumn);
}

TEST(FingerprintMetrics, TimeStampsAreSummarisedNativelyOnlyAsWholeDateOrIdColumns) {
  const FeatureType types[] = {FeatureType::kContinuous, FeatureType::kCategorical, FeatureType::kDate,
                               FeatureType::kId};
  for (FeatureType type : types) {
    for (bool grouped : {false, true}) {
      for (NumberKind kind : {NumberKind::kFloat, NumberKind::kSigned, NumberKind::kUnsigned, NumberKind::kBool}) {
        EXPECT_TRUE(native_kind_allowed(kind, type, grouped));
      }
      const bool dates = type == FeatureType::kDate || type == FeatureType::kId;
      // Of the eight pairs of type and grouping, two accept time stamps: a date and an id, both
      // ungrouped.
      EXPECT_EQ(native_kind_allowed(NumberKind::kTimestamp, type, grouped), dates && !grouped);
    }
  }
}

}  // namespace
}  // namespace pellar::core::pipelines::fingerprint
