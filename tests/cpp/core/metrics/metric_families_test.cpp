/*
 * Checks the name set that metric_family_names returns for each metric family against a
 * hand-written table. The first two tests walk the table: one compares a family's names field by
 * field, the other checks that no two families share a module or a registry. The last test covers
 * storage, namely that repeated lookups give the same object. A new family needs a row in the
 * table before these tests cover it.
 */
#include "core/metrics/metric_families.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pellar::core::metrics {
namespace {

// Every name a family's module offers, as users and the handler plugins call them.
struct Case {
  MetricFamilyId family;
  const char* module;
  // An empty string means the family has no such name. The anomaly row leaves both the record and
  // the declare name empty.
  const char* record;
  const char* registry;
  const char* handler_registry;
  const char* count_key;
  const char* declare;
  const char* register_name;
  const char* proxy;
  const char* reset;
};

// The names follow no single rule, so each row spells them out. The recommender's handler registry
// says RECOMMENDATION, anomaly registers through plain anomaly_metric, and several families share
// the name reset_metric_registry while others carry their own in it.
constexpr Case kCases[] = {
    {MetricFamilyId::kAccuracy, "accuracy", "AccuracyMetric", "ACCURACY_METRICS_REGISTRY",
     "__ACCURACY_METRIC_HANDLER_REGISTRY", "ACCURACY_METRICS", "accuracy_metric", "register_accuracy_metric",
     "proxy_accuracy_metric", "reset_accuracy_metric_registry"},
    {MetricFamilyId::kAnomaly, "anomaly", "", "ANOMALY_METRICS_REGISTRY", "__ANOMALY_METRIC_HANDLER_REGISTRY",
     "ANOMALY_METRICS", "", "anomaly_metric", "proxy_anomaly_metric", "reset_metric_registry"},
    {MetricFamilyId::kBias, "bias", "BiasMetric", "BIAS_METRICS_REGISTRY", "__BIAS_METRIC_HANDLER_REGISTRY",
     "BIAS_METRICS", "bias_metric", "register_bias_metric", "proxy_bias_metric", "reset_bias_metric_registry"},
    {MetricFamilyId::kCategoricalData, "categorical_data", "CategoricalDataMetric", "CATEGORICAL_DATA_METRICS_REGISTRY",
     "__CATEGORICAL_DATA_METRIC_HANDLER_REGISTRY", "CATEGORICAL_DATA_METRICS", "categorical_data_metric",
     "register_categorical_data_metric", "proxy_categorical_data_metric", "reset_metric_registry"},
    {MetricFamilyId::kDistributionChange, "distribution_change", "DistributionChangeMetric",
     "DISTRIBUTION_CHANGE_METRICS_REGISTRY", "__DISTRIBUTION_CHANGE_METRIC_HANDLER_REGISTRY",
     "DISTRIBUTION_CHANGE_METRICS", "distribution_change_metric", "register_distribution_change_metric",
     "proxy_distribution_change_metric", "reset_metric_registry"},
    {MetricFamilyId::kEncodings, "encodings", "EncodingMetric", "ENCODING_METRICS_REGISTRY",
     "__ENCODING_METRIC_HANDLER_REGISTRY", "ENCODING_METRICS", "encoding_metric", "register_encoding_metric",
     "proxy_encoding_metric", "reset_metric_registry"},
    {MetricFamilyId::kMixedDatatypes, "mixed_datatypes", "MixedDatatypesMetric", "MIXED_DATATYPES_METRICS_REGISTRY",
     "__MIXED_DATATYPES_METRIC_HANDLER_REGISTRY", "MIXED_DATATYPES_METRICS", "mixed_datatypes_metric",
     "register_mixed_datatypes_metric", "proxy_mixed_datatypes_metric", "reset_metric_registry"},
    {MetricFamilyId::kRecommender, "recommender", "RecommenderMetric", "RECOMMENDER_METRICS_REGISTRY",
     "__RECOMMENDATION_METRIC_HANDLER_REGISTRY", "RECOMMENDER_METRICS", "recommender_metric",
     "register_recommender_metric", "proxy_recommender_metric", "reset_recommender_metric_registry"},
    {MetricFamilyId::kTimeseries, "timeseries", "TimeseriesMetric", "TIMESERIES_METRICS_REGISTRY",
     "__TIMESERIES_METRIC_HANDLER_REGISTRY", "ENCODING_METRICS", "timeseries_metric", "register_timeseries_metric",
     "proxy_timeseries_metric", "reset_metric_registry"},
};

TEST(MetricFamilies, EachFamilyOffersTheNamesItsUsersCall) {
  for (const Case& c : kCases) {
    const MetricFamilyNames& names = metric_family_names(c.family);
    // Adds the module name to any failure below, since every row runs through the same assertions.
    SCOPED_TRACE(c.module);
    EXPECT_EQ(names.leaf, c.module);
    EXPECT_EQ(names.module, std::string("pellar_navlet._native.core.metrics.") + c.module);
    // The public path ends in ".metrics" and lacks the "_native" part, so for bias it is
    // pellar_navlet.core.metrics.bias.metrics.
    EXPECT_EQ(names.public_module, std::string("pellar_navlet.core.metrics.") + c.module + ".metrics");
    EXPECT_EQ(names.record, c.record);
    // Documentation and record go together: a family without a record, such as anomaly, must have
    // no record text either.
    EXPECT_EQ(names.record_doc.empty(), names.record.empty());
    EXPECT_EQ(names.registry, c.registry);
    EXPECT_EQ(names.handler_registry, c.handler_registry);
    EXPECT_EQ(names.count_key, c.count_key);
    EXPECT_EQ(names.declare, c.declare);
    EXPECT_EQ(names.register_name, c.register_name);
    EXPECT_EQ(names.proxy, c.proxy);
    EXPECT_EQ(names.reset, c.reset);
  }
}

// Duplicates collapse in a set, so a size below the number of rows means two families collide.
// Count keys are left out of this check, as encodings and timeseries both expect ENCODING_METRICS.
TEST(MetricFamilies, FamiliesKeepApartModulesAndRegistries) {
  std::set<std::string> modules;
  std::set<std::string> registries;
  for (const Case& c : kCases) {
    modules.insert(metric_family_names(c.family).module);
    registries.insert(metric_family_names(c.family).registry);
  }
  EXPECT_EQ(modules.size(), std::size(kCases));
  EXPECT_EQ(registries.size(), std::size(kCases));
}

TEST(MetricFamilies, NamesAreBuiltOnceAndStayInPlace) {
  const MetricFamilyNames* first = &metric_family_names(MetricFamilyId::kBias);
  EXPECT_EQ(first, &metric_family_names(MetricFamilyId::kBias));
  // Comparing the character pointers shows that the text itself stays in place, so a pointer taken
  // from one lookup still matches a later one.
  EXPECT_EQ(first->proxy.c_str(), metric_family_names(MetricFamilyId::kBias).proxy.c_str());
}

}  // namespace
}  // namespace pellar::core::metrics
