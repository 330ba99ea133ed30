#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/anomaly_detection/core/mined_rule.hpp"

namespace pellar::engine::anomaly_detection::core {

// The named weightings of the rule metrics a rule engine may mine with, and how far the
// rules a run found stray from the weighting it asked for.

struct MetricPreset {
  std::string name;
  std::vector<std::pair<std::string, double>> weights;  // support, confidence, amplitude, comprehensibility
};

/// The presets, in their order.
const std::vector<MetricPreset>& metric_presets();

/// The weights a rule engine mines with when it is given neither a mode nor weights.
const std::vector<std::pair<std::string, double>>& fallback_metric_weights();

/// The preset named `name`, or nothing.
const MetricPreset* find_metric_preset(std::string_view name);

/// A metric whose mean over the rules strays from its preset weight.
struct MetricSkew {
  std::string metric;
  double average = 0.0;
  double target = 0.0;
};

/// Of the preset's metrics, in its order, the one whose mean over `rules` differs most from
/// its weight, relative to the weight (to 1 for a weight of 0), when that difference exceeds
/// 0.2; a metric the run did not weigh (not in `metrics`) has no mean and never strays.
/// Nothing for no rules.
std::optional<MetricSkew> preset_skew(std::span<const MinedRule> rules,
                                      std::span<const std::pair<std::string, double>> metrics,
                                      const MetricPreset& preset);

}  // namespace pellar::engine::anomaly_detection::core
