/*
 * Turns the raw rules of a search into the final list by narrowing it in stages. Rules are cut at
 * a fitness percentile and sorted, and a MinedRuleView then shows them to the shared
 * post-processing functions, which answer with positions instead of rules. Those positions refer
 * to `cleaned`, so that vector must keep its order once it is filled. The survivors are split into
 * exceptions and ordinary rules, and the ordinary ones are simplified, measured again, sorted and
 * cut to `top_k`.
 */
#include "engine/anomaly_detection/core/mining_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/value_text.hpp"

namespace pellar::engine::anomaly_detection::core {
namespace {

// Stable, so rules of equal fitness keep the order they came in and the top-k cut falls on the
// same rules each time.
void sort_by_fitness(std::vector<MinedRule>& rules) {
  std::stable_sort(rules.begin(), rules.end(),
                   [](const MinedRule& a, const MinedRule& b) { return a.fitness > b.fitness; });
}

}  // namespace

// Gives one entry per condition, in order: a categorical condition adds a default-constructed
// Bounds so that later entries still line up with their conditions.
std::vector<Bounds> MinedRuleView::side_bounds(std::size_t rule, bool consequent) const {
  const auto& side = consequent ? rules_[rule].consequent : rules_[rule].antecedent;
  std::vector<Bounds> bounds;
  bounds.reserve(side.size());
  for (const Condition& condition : side) {
    if (condition.kind == FeatureKind::kCat) {
      bounds.emplace_back();
    } else {
      bounds.emplace_back(std::make_pair(condition.min_val, condition.max_val));
    }
  }
  return bounds;
}

// Vectors compare element by element, so the same conditions listed in another order do not count
// as the same side.
bool MinedRuleView::same_side(std::size_t first, std::size_t second, bool consequent) const {
  return consequent ? rules_[first].consequent == rules_[second].consequent
                    : rules_[first].antecedent == rules_[second].antecedent;
}

// Each code is followed by a comma, the last one too: column 2 with codes 0 and 4 gives "2(0,4,)".
// A numeric condition has a comma only between its two bounds.
std::vector<std::string> MinedRuleView::antecedent_texts(std::size_t rule) const {
  std::vector<std::string> texts;
  for (const Condition& condition : rules_[rule].antecedent) {
    std::string text = std::to_string(condition.column) + "(";
    if (condition.kind == FeatureKind::kCat) {
      for (std::int32_t code : condition.codes) text += std::to_string(code) + ",";
    } else {
      common::append_float_text(text, condition.min_val);
      text += ",";
      common::append_float_text(text, condition.max_val);
    }
    texts.push_back(text + ")");
  }
  return texts;
}

double linear_percentile(std::vector<double> values, double percentage) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  // For 1, 2, 3, 4 at 70 percent the position is 0.7 * 3 = 2.1, so low is 2, high is 3, t is 0.1
  // and the result is 3 + 1 * 0.1 = 3.1.
  const double position = percentage / 100.0 * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(position));
  // At 100 percent low is already the last index, and the clamp keeps high inside the vector.
  const std::size_t high = std::min(low + 1, values.size() - 1);
  const double t = position - static_cast<double>(low);
  const double a = values[low];
  const double b = values[high];
  const double difference = b - a;
  // NumPy's lerp: from the nearer end, so that t = 1 gives b exactly.
  return t >= 0.5 ? b - difference * (1.0 - t) : a + difference * t;
}

std::vector<Condition> drop_complete_conditions(const MiningTable& table, std::span<const std::int64_t> positions,
                                                const std::vector<Condition>& side) {
  // A lone condition stays even if it holds on every row, so this step cannot empty a
  // one-condition side.
  if (side.size() <= 1) return side;
  // Empty `positions` stands for the whole table, not for zero rows.
  const std::int64_t rows = positions.empty() ? table.rows : static_cast<std::int64_t>(positions.size());
  std::vector<Condition> kept;
  for (const Condition& condition : side) {
    // A condition true on every row changes nothing in the AND of its side, so the side matches
    // the same rows without it.
    if (count_condition(table, condition, positions) != rows) kept.push_back(condition);
  }
  return kept;
}

PipelineResult finish_rules(const MiningTable& table, std::span<const std::int64_t> positions,
                            std::vector<MinedRule> rules, const PipelineSettings& settings) {
  PipelineResult result;
  if (!rules.empty()) {
    std::vector<double> fitnesses;
    for (const MinedRule& rule : rules) fitnesses.push_back(rule.fitness);
    const double cutoff = linear_percentile(std::move(fitnesses), settings.cutoff_percentage);
    std::erase_if(rules, [&](const MinedRule& rule) { return !(rule.fitness >= cutoff); });
  }
  sort_by_fitness(rules);
  {
    const MinedRuleView view(rules);
    for (std::size_t index : clean_rules(view)) result.cleaned.push_back(rules[index]);
  }
  const MinedRuleView cleaned(result.cleaned);
  result.consolidated = consolidate_broader_rules(cleaned);
  {
    std::vector<MinedRule> consolidated;
    for (std::size_t index : result.consolidated) consolidated.push_back(result.cleaned[index]);
    // Pruning answers with positions into the temporary copy, which are mapped back to `cleaned`:
    // with consolidated {0, 2, 5}, an answer of {0, 2} becomes {0, 5}.
    for (std::size_t index : prune_redundant_rules(MinedRuleView(consolidated))) {
      result.pruned.push_back(result.consolidated[index]);
    }
  }
  // Support statistics of the pruned rules (population deviation) for the exception split.
  double mean = std::numeric_limits<double>::quiet_NaN();
  double deviation = mean;
  if (!result.pruned.empty()) {
    double sum = 0.0;
    for (std::size_t index : result.pruned) sum += result.cleaned[index].support;
    mean = sum / static_cast<double>(result.pruned.size());
    double squares = 0.0;
    for (std::size_t index : result.pruned) {
      const double difference = result.cleaned[index].support - mean;
      squares += difference * difference;
    }
    deviation = std::sqrt(squares / static_cast<double>(result.pruned.size()));
  }
  // Supports 0.5, 0.5, 0.5 and 0.1 have mean 0.4 and deviation about 0.173, so the threshold is
  // about 0.14 and only the last lies below it. A single rule equals its own threshold and is no
  // exception.
  const double adaptive_threshold = mean - 1.5 * deviation;
  std::vector<MinedRule> filtered;
  for (std::size_t index : result.pruned) {
    const MinedRule& rule = result.cleaned[index];
    // An exception skips the filters below and is recorded only by position. A rare rule of too
    // little confidence goes on to the ordinary filters.
    if (settings.allow_exceptions && rule.support < adaptive_threshold &&
        rule.confidence >= settings.exception_conf_threshold) {
      result.exceptions.push_back(index);
      continue;
    }
    // Written as negated comparisons, these tests also drop a rule whose measure is NaN.
    if (!(rule.support >= settings.min_support_threshold)) continue;
    if (!(rule.confidence >= settings.min_confidence_threshold)) continue;
    // The size is taken before simplification, so a rule of five conditions goes even if one of
    // them holds on every row.
    if (rule.size() > 4) continue;
    if (!(rule.rhs_support < 0.9)) continue;
    if (!(rule.coverage < 0.9)) continue;
    MinedRule simplified;
    simplified.antecedent = drop_complete_conditions(table, positions, rule.antecedent);
    simplified.consequent = drop_complete_conditions(table, positions, rule.consequent);
    const RuleCounts counts = count_rule(table, simplified, positions);
    set_metrics(table, simplified, counts,
                positions.empty() ? table.rows : static_cast<std::int64_t>(positions.size()));
    simplified.fitness = rule.fitness;
    filtered.push_back(std::move(simplified));
  }
  sort_by_fitness(filtered);
  // The count never exceeds the current size, so this only shortens the list.
  filtered.resize(kept_by_top_k(filtered.size(), settings.top_k));
  result.final_rules = std::move(filtered);
  return result;
}

std::size_t kept_by_top_k(std::size_t size, std::optional<std::int64_t> top_k) {
  if (!top_k) return size;
  const auto count = static_cast<std::int64_t>(size);
  // For five entries, a `top_k` of 8 keeps 5, -2 keeps 3 and -7 keeps 0.
  const std::int64_t keep = *top_k >= 0 ? std::min(*top_k, count) : std::max<std::int64_t>(0, count + *top_k);
  return static_cast<std::size_t>(keep);
}

std::vector<std::size_t> select_best_rules(std::span<const RuleScore> rules, double min_support, double min_confidence,
                                           std::optional<std::int64_t> top_k) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].support >= min_support && rules[i].confidence >= min_confidence) kept.push_back(i);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [&](std::size_t a, std::size_t b) { return rules[a].fitness > rules[b].fitness; });
  kept.resize(kept_by_top_k(kept.size(), top_k));
  return kept;
}

}  // namespace pellar::engine::anomaly_detection::core
