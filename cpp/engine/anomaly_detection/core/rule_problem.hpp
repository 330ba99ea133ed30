#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/anomaly_detection/core/mined_rule.hpp"
#include "engine/anomaly_detection/core/mining_table.hpp"

namespace pellar::engine::anomaly_detection::core {

// The association-rule mining problem: a point of [0, 1]^dimension decodes into a rule
// (per column a block of interval ends or a category pick and an inclusion level, then the
// split point between antecedent and consequent, then one sort key per column giving the
// order of the conditions), scored by the weighted metrics. Every new distinct feasible rule
// is kept. A batch of points is scored in parallel over the one read-only table and the rules
// are merged in batch order, so results do not depend on the number of threads.

class RuleProblem {
 public:
  /// `weights` are metric names with weights (their sum must be positive); `positions`,
  /// when not empty, are the rows mined (a sample of the table, not copied).
  RuleProblem(const MiningTable& table, std::vector<std::pair<std::string, double>> weights,
              std::vector<std::int64_t> positions = {}, std::size_t max_threads = 0);

  std::size_t dimension() const { return dimension_; }
  std::int64_t rows() const;

  /// The rule a point decodes to with its metrics and fitness, or nothing when the point is
  /// not a feasible rule (a side without conditions, no support or no confidence).
  std::optional<MinedRule> evaluate_point(std::span<const double> point) const;

  /// The fitness of each point (0 for an infeasible one); new rules are appended in order.
  std::vector<double> evaluate(const std::vector<std::vector<double>>& points);

  const std::vector<MinedRule>& rules() const { return rules_; }
  std::vector<MinedRule>& rules() { return rules_; }
  /// Each improvement of the best fitness, in the order found.
  const std::vector<double>& improvements() const { return improvements_; }

  const MiningTable& table() const { return table_; }
  std::span<const std::int64_t> positions() const { return positions_; }
  std::span<const std::pair<std::string, double>> weights() const { return weights_; }

 private:
  std::optional<MinedRule> decode(std::span<const double> point) const;

  const MiningTable& table_;
  std::vector<std::pair<std::string, double>> weights_;
  std::vector<std::int64_t> positions_;
  std::size_t max_threads_ = 0;
  std::vector<std::size_t> offsets_;  // first coordinate of each column's block
  std::size_t dimension_ = 0;
  std::vector<MinedRule> rules_;
  std::vector<double> improvements_;
  double best_ = 0.0;
};

/// Computes a rule's metrics over the problem's rows and its fitness with the problem's weights.
void score_rule(const MiningTable& table, std::span<const std::int64_t> positions,
                std::span<const std::pair<std::string, double>> weights, MinedRule& rule);

}  // namespace pellar::engine::anomaly_detection::core
