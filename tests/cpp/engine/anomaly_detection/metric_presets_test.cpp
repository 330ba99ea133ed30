/*
 * Checks the named metric weightings, the separate fallback weighting, and the search for a metric
 * whose average over the mined rules strays from its preset weight. The order of the weights
 * matters, because the tests read them by position.
 */
#include "engine/anomaly_detection/core/metric_presets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pellar::engine::anomaly_detection::core {
namespace {

MinedRule rule_with(double support, double confidence, double amplitude, double comprehensibility) {
  MinedRule rule;
  rule.support = support;
  rule.confidence = confidence;
  rule.amplitude = amplitude;
  rule.comprehensibility = comprehensibility;
  return rule;
}

TEST(MetricPresets, FourNamedWeightingsOverTheSameFourMetrics) {
  ASSERT_EQ(metric_presets().size(), 4U);
  for (const MetricPreset& preset : metric_presets()) {
    ASSERT_EQ(preset.weights.size(), 4U);
    EXPECT_EQ(preset.weights[0].first, "support");
    EXPECT_EQ(preset.weights[3].first, "comprehensibility");
    // Compares addresses, so the lookup must return the entry of the shared table and not a copy.
    EXPECT_EQ(find_metric_preset(preset.name), &preset);
  }
  EXPECT_EQ(find_metric_preset("balanced")->weights[1].second, 0.25);
  EXPECT_EQ(find_metric_preset("nope"), nullptr);
}

TEST(MetricPresets, TheFallbackWeighsSupportMostAndSumsToOne) {
  const auto& weights = fallback_metric_weights();
  const std::vector<std::pair<std::string, double>> expected = {
      {"support", 0.7}, {"comprehensibility", 0.15}, {"amplitude", 0.15}};
  // Confidence has no weight in the fallback, which is also not reachable by name.
  EXPECT_EQ(weights, expected);
  double total = 0.0;
  for (const auto& [name, weight] : weights) total += weight;
  EXPECT_DOUBLE_EQ(total, 1.0);
  EXPECT_EQ(find_metric_preset("fallback"), nullptr);
}

TEST(MetricPresets, TheSkewIsTheMetricFarthestFromItsWeightBeyondAFifth) {
  const MetricPreset& balanced = *find_metric_preset("balanced");
  const std::vector<std::pair<std::string, double>> all = balanced.weights;
  struct Case {
    std::vector<MinedRule> rules;
    std::vector<std::pair<std::string, double>> metrics;
    const char* metric;  // nullptr: no skew
    double average;
  };
  // Distance is relative to the weight: an average of 0.29 against 0.25 is 16 percent off and
  // passes. In the third case support averages 0.4 (60 percent off) and comprehensibility 0.05 (80
  // percent off), so the latter is reported even though it lies below its weight. Metrics outside
  // the given list are skipped, and no rules means no skew.
  const Case cases[] = {
      {{rule_with(0.25, 0.25, 0.25, 0.25)}, all, nullptr, 0.0},
      {{rule_with(0.29, 0.25, 0.25, 0.25)}, all, nullptr, 0.0},  // 16% off: within the fifth
      {{rule_with(0.5, 0.25, 0.25, 0.0), rule_with(0.3, 0.25, 0.25, 0.1)}, all, "comprehensibility", 0.05},
      {{rule_with(0.5, 0.25, 0.9, 0.25)}, all, "amplitude", 0.9},
      {{rule_with(0.25, 0.25, 0.9, 0.25)}, {{"support", 1.0}}, nullptr, 0.0},  // amplitude not weighed
      {{}, all, nullptr, 0.0},
  };
  for (const Case& c : cases) {
    const auto skew = preset_skew(c.rules, c.metrics, balanced);
    if (c.metric == nullptr) {
      EXPECT_FALSE(skew.has_value());
      // The checks below dereference the optional, which must not happen when it is empty.
      continue;
    }
    ASSERT_TRUE(skew.has_value()) << c.metric;
    EXPECT_EQ(skew->metric, c.metric);
    EXPECT_DOUBLE_EQ(skew->average, c.average);
    EXPECT_DOUBLE_EQ(skew->target, 0.25);
  }
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::core
