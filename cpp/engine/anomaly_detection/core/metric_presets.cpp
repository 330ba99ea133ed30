/*
 * Holds the fixed weightings of rule metrics and measures how far a set of mined rules strays from
 * one of them. The tables are built once, on first use, and live until the program ends, so the
 * references and pointers handed out stay valid. preset_skew averages each weighed metric over the
 * rules and reports the largest relative gap.
 */
#include "engine/anomaly_detection/core/metric_presets.hpp"

#include <algorithm>
#include <cmath>

namespace pellar::engine::anomaly_detection::core {
namespace {

MetricPreset preset(const char* name, double support, double confidence, double amplitude, double comprehensibility) {
  return {name,
          {{"support", support},
           {"confidence", confidence},
           {"amplitude", amplitude},
           {"comprehensibility", comprehensibility}}};
}

}  // namespace

const std::vector<MetricPreset>& metric_presets() {
  // The weights of each preset add up to 1.
  static const std::vector<MetricPreset> presets = {
      preset("high_support_high_amplitude", 0.5, 0.1, 0.4, 0.0),
      preset("high_confidence_comprehensibility", 0.1, 0.6, 0.0, 0.3),
      preset("balanced", 0.25, 0.25, 0.25, 0.25),
      preset("custom", 0.16129, 0.16129, 0.16129, 0.51613),
  };
  return presets;
}

const std::vector<std::pair<std::string, double>>& fallback_metric_weights() {
  static const std::vector<std::pair<std::string, double>> weights = {
      {"support", 0.7}, {"comprehensibility", 0.15}, {"amplitude", 0.15}};
  return weights;
}

const MetricPreset* find_metric_preset(std::string_view name) {
  for (const MetricPreset& preset : metric_presets()) {
    // The match is exact, including case.
    if (preset.name == name) return &preset;
  }
  return nullptr;
}

std::optional<MetricSkew> preset_skew(std::span<const MinedRule> rules,
                                      std::span<const std::pair<std::string, double>> metrics,
                                      const MetricPreset& preset) {
  if (rules.empty()) return std::nullopt;
  std::optional<MetricSkew> worst;
  // This is both the threshold and the largest gap so far. Only a strictly larger gap replaces it,
  // so the earlier metric wins a tie.
  double worst_difference = 0.2;
  for (const auto& [metric, goal] : preset.weights) {
    // Only the name is looked up, so a metric listed with weight 0 still counts as weighed.
    const bool weighed = std::any_of(metrics.begin(), metrics.end(), [&](const auto& m) { return m.first == metric; });
    double average = std::nan("");
    if (weighed) {
      double sum = 0.0;
      for (const MinedRule& rule : rules) sum += metric_value(rule, metric);
      average = sum / static_cast<double>(rules.size());
    }
    // A NaN difference never exceeds the threshold.
    const double difference = std::fabs(average - goal) / (goal != 0.0 ? goal : 1.0);
    if (difference > worst_difference) {
      worst_difference = difference;
      worst = MetricSkew{metric, average, goal};
    }
  }
  return worst;
}

}  // namespace pellar::engine::anomaly_detection::core
