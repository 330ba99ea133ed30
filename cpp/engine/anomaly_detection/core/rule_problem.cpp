/*
 * Turns points of the unit cube into association rules and scores them by their weighted metrics.
 * The constructor fixes the coordinate layout that decode reads; evaluate_point then scores one
 * point without recording it, while evaluate scores a batch and updates the rules, the
 * improvements and the best fitness. In evaluate only the counting is parallel: decoding before it
 * and recording after it run on the calling thread. The table is held by reference and must
 * outlive the problem.
 */
#include "engine/anomaly_detection/core/rule_problem.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

#include "common/errors.hpp"
#include "common/parallel.hpp"

namespace pellar::engine::anomaly_detection::core {
namespace {

// A condition takes part when its level lies above this value.
constexpr double kInclusionLevel = 0.7;

// Maps 0 to the column's minimum and 1 to its maximum: 0.25 on a column from 10 to 30 gives 15.
double scaled(double value, const MiningColumn& column) {
  return value * (column.max_val - column.min_val) + column.min_val;
}

}  // namespace

RuleProblem::RuleProblem(const MiningTable& table, std::vector<std::pair<std::string, double>> weights,
                         std::vector<std::int64_t> positions, std::size_t max_threads)
    : table_(table), weights_(std::move(weights)), positions_(std::move(positions)), max_threads_(max_threads) {
  double total = 0.0;
  for (const auto& [name, weight] : weights_) {
    metric_value(MinedRule{}, name);  // refuses an unknown metric
    total += weight;
  }
  // Written as a negation so that a NaN total is refused as well.
  if (!(total > 0.0)) {
    throw common::InvalidArgument("The metric weights must sum to a positive number; no rule can be scored.");
  }
  std::size_t offset = 0;
  for (const MiningColumn& column : table_.columns) {
    offsets_.push_back(offset);
    // A categorical block is a pick and a level; any other block is two interval ends and a level.
    offset += column.kind == FeatureKind::kCat ? 2 : 3;
  }
  // A numeric column followed by a categorical one has blocks at 0 and 3, the split at 5 and sort
  // keys at 6 and 7, so the dimension is 8.
  dimension_ = offset + 1 + table_.columns.size();
}

std::int64_t RuleProblem::rows() const {
  // Empty positions stand for the whole table, not for a sample without rows.
  return positions_.empty() ? table_.rows : static_cast<std::int64_t>(positions_.size());
}

// Walks the columns in sort-key order, collects the conditions whose level passes, then cuts that
// list into antecedent and consequent. Gives nothing for a point of the wrong length or when fewer
// than two conditions remain.
std::optional<MinedRule> RuleProblem::decode(std::span<const double> point) const {
  const std::size_t features = table_.columns.size();
  if (features < 2 || point.size() != dimension_) return std::nullopt;
  const std::size_t keys = dimension_ - features;
  std::vector<std::size_t> order(features);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Columns with equal keys stay in table order, so a point decodes the same way each time.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return point[keys + a] < point[keys + b]; });
  std::vector<Condition> chosen;
  for (std::size_t index : order) {
    const MiningColumn& column = table_.columns[index];
    const std::size_t at = offsets_[index];
    Condition condition;
    condition.column = static_cast<int>(index);
    condition.kind = column.kind;
    if (column.kind == FeatureKind::kCat) {
      if (!(point[at + 1] > kInclusionLevel) || column.category_count == 0) continue;
      // Spreads [0, 1] over codes 0 to count - 1: with 4 categories, 0.5 gives 1.5, which rounds
      // to code 2.
      const double pick = std::nearbyint(point[at] * static_cast<double>(column.category_count - 1));
      condition.codes.push_back(static_cast<std::int32_t>(pick));
    } else {
      if (!(point[at + 2] > kInclusionLevel)) continue;
      double low = scaled(point[at], column);
      double high = scaled(point[at + 1], column);
      // The two ends are independent coordinates and may arrive in either order.
      if (low > high) std::swap(low, high);
      if (column.kind == FeatureKind::kInt) {
        // Half to even, as the interpreter's round does.
        low = std::nearbyint(low);
        high = std::nearbyint(high);
      }
      condition.min_val = low;
      condition.max_val = high;
    }
    chosen.push_back(std::move(condition));
  }
  if (chosen.size() < 2) return std::nullopt;
  const auto count = static_cast<std::int64_t>(chosen.size());
  auto cut = static_cast<std::int64_t>(point[keys - 1] * static_cast<double>(count));
  // Keeps at least one condition on each side: with 3 conditions, 0.1 truncates to 0 and becomes
  // 1, while 1.0 gives 3 and becomes 2.
  cut = std::clamp<std::int64_t>(cut, 1, count - 1);
  MinedRule rule;
  rule.antecedent.assign(chosen.begin(), chosen.begin() + cut);
  rule.consequent.assign(chosen.begin() + cut, chosen.end());
  return rule;
}

void score_rule(const MiningTable& table, std::span<const std::int64_t> positions,
                std::span<const std::pair<std::string, double>> weights, MinedRule& rule) {
  // The metrics need the counts, and the fitness reads the metrics stored in the rule, so these
  // steps must keep their order.
  const RuleCounts counts = count_rule(table, rule, positions);
  const std::int64_t rows = positions.empty() ? table.rows : static_cast<std::int64_t>(positions.size());
  set_metrics(table, rule, counts, rows);
  rule.fitness = weighted_fitness(rule, weights);
}

std::optional<MinedRule> RuleProblem::evaluate_point(std::span<const double> point) const {
  std::optional<MinedRule> rule = decode(point);
  if (!rule) return std::nullopt;
  score_rule(table_, positions_, weights_, *rule);
  // The negated tests also turn away a NaN support or confidence.
  if (!(rule->support > 0.0) || !(rule->confidence > 0.0)) return std::nullopt;
  return rule;
}

std::vector<double> RuleProblem::evaluate(const std::vector<std::vector<double>>& points) {
  // The batch is counted block by block: each thread takes a range of row blocks and counts
  // every rule of the batch on each block while it is in cache. Integer counts add up the same
  // whatever the split, so the results do not depend on the number of threads.
  std::vector<std::optional<MinedRule>> found(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) found[i] = decode(points[i]);
  const std::int64_t total = rows();
  // Rounds up so that a last, partly filled block is counted; no rows give no blocks and the
  // counts stay zero.
  const auto blocks = static_cast<std::size_t>((total + kBlockRows - 1) / kBlockRows);
  std::mutex merge;
  std::vector<RuleCounts> counts(points.size());
  common::parallel_blocks(
      blocks, 1,
      [&](std::size_t begin, std::size_t end) {
        // Each range of blocks sums into its own counts, so the lock is taken once per range and
        // not for each block.
        std::vector<RuleCounts> partial(points.size());
        for (std::size_t block = begin; block < end; ++block) {
          const std::int64_t first = static_cast<std::int64_t>(block) * kBlockRows;
          const std::int64_t last = std::min(total, first + kBlockRows);
          for (std::size_t i = 0; i < points.size(); ++i) {
            if (found[i]) add_counts(table_, *found[i], positions_, first, last, partial[i]);
          }
        }
        const std::lock_guard<std::mutex> lock(merge);
        for (std::size_t i = 0; i < points.size(); ++i) {
          counts[i].antecedent += partial[i].antecedent;
          counts[i].consequent += partial[i].consequent;
          counts[i].both += partial[i].both;
        }
      },
      max_threads_);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!found[i]) continue;
    set_metrics(table_, *found[i], counts[i], total);
    found[i]->fitness = weighted_fitness(*found[i], weights_);
    // A reset entry is skipped below, which leaves its fitness at 0 and keeps it out of the rules.
    if (!(found[i]->support > 0.0) || !(found[i]->confidence > 0.0)) found[i].reset();
  }
  std::vector<double> fitness(points.size(), 0.0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!found[i]) continue;
    fitness[i] = found[i]->fitness;
    // best_ starts at 0 and lasts across batches, so a tie or a fitness of 0 or less is not
    // recorded as an improvement.
    if (fitness[i] > best_) {
      best_ = fitness[i];
      improvements_.push_back(best_);
    }
    // Looks through the rules of earlier batches and of this one; of rules with the same sides,
    // the first found stays.
    const bool known =
        std::any_of(rules_.begin(), rules_.end(), [&](const MinedRule& rule) { return rule.same_sides(*found[i]); });
    // The move comes last because it empties the entry that the fitness and the comparison above
    // read.
    if (!known) rules_.push_back(std::move(*found[i]));
  }
  return fitness;
}

}  // namespace pellar::engine::anomaly_detection::core
