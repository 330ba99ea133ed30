#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/anomaly_detection/core/mined_rule.hpp"
#include "engine/anomaly_detection/core/rule_postprocessing.hpp"

namespace pellar::engine::anomaly_detection::core {

// What follows the search on the mining road: the fitness cut and order, duplicate removal,
// consolidation, redundancy pruning, the exception split, the final filters with
// simplification, the final order and the top-k cut. Pure C++ over the mining table.

/// A RuleListView over native rules.
class MinedRuleView final : public RuleListView {
 public:
  explicit MinedRuleView(std::span<const MinedRule> rules) : rules_(rules) {}
  std::size_t size() const override { return rules_.size(); }
  std::vector<Bounds> side_bounds(std::size_t rule, bool consequent) const override;
  bool same_side(std::size_t first, std::size_t second, bool consequent) const override;
  std::vector<std::string> antecedent_texts(std::size_t rule) const override;
  std::size_t antecedent_size(std::size_t rule) const override { return rules_[rule].antecedent.size(); }
  double confidence(std::size_t rule) const override { return rules_[rule].confidence; }

 private:
  std::span<const MinedRule> rules_;
};

/// The value at `percentage` of the sorted values, interpolated linearly (NumPy's default).
double linear_percentile(std::vector<double> values, double percentage);

/// The conditions of a side that do not hold on every row (a side of at most one condition
/// is kept as it is).
std::vector<Condition> drop_complete_conditions(const MiningTable& table, std::span<const std::int64_t> positions,
                                                const std::vector<Condition>& side);

struct PipelineSettings {
  double cutoff_percentage = 70.0;
  bool allow_exceptions = false;
  double exception_conf_threshold = 0.9;
  double min_support_threshold = 0.0;
  double min_confidence_threshold = 0.0;
  std::optional<std::int64_t> top_k;
};

struct PipelineResult {
  std::vector<MinedRule> cleaned;         // after the cut, the order and duplicate removal
  std::vector<std::size_t> consolidated;  // positions into `cleaned`
  std::vector<std::size_t> pruned;        // positions into `cleaned`
  std::vector<std::size_t> exceptions;    // positions into `cleaned`
  std::vector<MinedRule> final_rules;     // simplified, ordered, cut
};

/// How many entries a list of `size` keeps when it is cut as `list[:top_k]` (all of them
/// without `top_k`; a negative `top_k` leaves out that many from the end).
std::size_t kept_by_top_k(std::size_t size, std::optional<std::int64_t> top_k);

/// What the final selection of pooled rules reads of each rule.
struct RuleScore {
  double support = 0.0;
  double confidence = 0.0;
  double fitness = 0.0;
};

/// The positions of the rules whose support and confidence reach the floors, by descending
/// fitness (equal fitness in list order), cut to `top_k` as `kept_by_top_k` cuts.
std::vector<std::size_t> select_best_rules(std::span<const RuleScore> rules, double min_support, double min_confidence,
                                           std::optional<std::int64_t> top_k);

/// Runs the steps on the rules a search found; `weights` rescore simplified rules' metrics
/// (their fitness is carried over).
PipelineResult finish_rules(const MiningTable& table, std::span<const std::int64_t> positions,
                            std::vector<MinedRule> rules, const PipelineSettings& settings);

}  // namespace pellar::engine::anomaly_detection::core
