#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/anomaly_detection/core/mining_table.hpp"

namespace pellar::engine::anomaly_detection::core {

// A mined association rule over a MiningTable: on the rows where every antecedent
// condition holds, every consequent condition holds too. Conditions are closed intervals
// on numeric columns and sets of category codes on categorical ones. Counting is done on
// 64-row words: a side is the AND of its conditions' bits, counted by popcount.

/// Whether two bounds of a condition are equal as rule features compare them: exactly, or
/// within a relative 1e-6.
bool close_bounds(double a, double b);

struct Condition {
  int column = 0;
  FeatureKind kind = FeatureKind::kFloat;
  double min_val = 0.0;  // numeric: inclusive bounds
  double max_val = 0.0;
  std::vector<std::int32_t> codes;  // categorical: admitted codes, in rule order

  bool operator==(const Condition& other) const;
};

/// The measures of a rule computed from its counts (the fitness, a weighing of them, apart).
struct RuleMetrics {
  double support = 0.0;
  double confidence = 0.0;
  double coverage = 0.0;
  double rhs_support = 0.0;
  double amplitude = 0.0;
  double comprehensibility = 0.0;
  double inclusion = 0.0;
  double interestingness = 0.0;
};

struct MinedRule : RuleMetrics {
  std::vector<Condition> antecedent;
  std::vector<Condition> consequent;
  double fitness = 0.0;

  /// Equality of the two sides (the platform's rule equality).
  bool same_sides(const MinedRule& other) const {
    return antecedent == other.antecedent && consequent == other.consequent;
  }
  std::size_t size() const { return antecedent.size() + consequent.size(); }
};

/// The names of the metrics a fitness may weigh.
const std::vector<std::string>& metric_names();

/// A metric of a rule by name; throws InvalidArgument for an unknown name.
double metric_value(const MinedRule& rule, const std::string& name);

/// Rows of the antecedent, of the consequent and of both.
struct RuleCounts {
  std::int64_t antecedent = 0;
  std::int64_t consequent = 0;
  std::int64_t both = 0;
};

/// Rows per block of a batch evaluation (a multiple of 64): a block of every column stays in
/// cache while all the rules of a batch are counted on it.
inline constexpr std::int64_t kBlockRows = 4096;

/// Adds the counts of the rows [first_row, last_row) (indexes into `positions` when given).
void add_counts(const MiningTable& table, const MinedRule& rule, std::span<const std::int64_t> positions,
                std::int64_t first_row, std::int64_t last_row, RuleCounts& counts);

/// Counts the rows of `table` (or of the rows `positions`, when given) that each side holds on.
RuleCounts count_rule(const MiningTable& table, const MinedRule& rule, std::span<const std::int64_t> positions = {});

/// Sets the metrics of `rule` from its counts over `rows` rows and the table's columns.
void set_metrics(const MiningTable& table, MinedRule& rule, const RuleCounts& counts, std::int64_t rows);

/// The number of rows on which one condition holds.
std::int64_t count_condition(const MiningTable& table, const Condition& condition,
                             std::span<const std::int64_t> positions = {});

/// Weighted fitness: sum of weight * metric over the sum of the weights.
double weighted_fitness(const MinedRule& rule, std::span<const std::pair<std::string, double>> weights);

}  // namespace pellar::engine::anomaly_detection::core
