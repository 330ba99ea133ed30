#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "common/pcg64.hpp"
#include "engine/anomaly_detection/core/evolution_strategies.hpp"
#include "engine/anomaly_detection/core/mining_pipeline.hpp"
#include "engine/anomaly_detection/core/rule_problem.hpp"

namespace pellar::engine::anomaly_detection::core {
namespace {

// Two related numbers, a code that follows one of them, and noise.
MiningTable sample_table(std::int64_t rows) {
  common::Pcg64 rng(3);
  MiningTable table;
  table.rows = rows;
  MiningColumn x, y, code, n;
  x.name = "x";
  y.name = "y";
  code.name = "code";
  code.kind = FeatureKind::kCat;
  n.name = "n";
  n.kind = FeatureKind::kInt;
  code.category_count = 3;
  for (std::int64_t i = 0; i < rows; ++i) {
    const double u = rng.uniform();
    x.values.push_back(u * 100.0);
    y.values.push_back(u * 50.0 + rng.uniform());
    code.codes.push_back(u < 0.3 ? 0 : (u < 0.7 ? 1 : 2));
    n.values.push_back(static_cast<double>(rng.below(10)));
  }
  for (MiningColumn* column : {&x, &y, &n}) set_bounds(*column);
  table.columns = {x, y, code, n};
  return table;
}

const std::vector<std::pair<std::string, double>> kWeights{
    {"support", 0.16129}, {"confidence", 0.16129}, {"amplitude", 0.16129}, {"comprehensibility", 0.51613}};

std::vector<MinedRule> mine(const MiningTable& table, std::size_t threads, std::uint64_t seed) {
  RuleProblem problem(table, kWeights, {}, threads);
  EvolutionSettings settings;
  settings.mu = 30;
  settings.lam = 40;
  run_evolution(settings, problem, 15, seed);
  return problem.rules();
}

bool same_rules(const std::vector<MinedRule>& a, const std::vector<MinedRule>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i].same_sides(b[i]) || a[i].fitness != b[i].fitness || a[i].support != b[i].support) return false;
  }
  return true;
}

}  // namespace

TEST(RuleMining, SameRulesOnOneAndEightThreadsAndForASeed) {
  const MiningTable table = sample_table(20000);
  const auto one = mine(table, 1, 42);
  const auto eight = mine(table, 8, 42);
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(same_rules(one, eight));
  EXPECT_TRUE(same_rules(one, mine(table, 8, 42)));
  EXPECT_FALSE(same_rules(one, mine(table, 8, 43)));
}

TEST(RuleMining, MetricsMatchCountsByHand) {
  const MiningTable table = sample_table(5000);
  const auto rules = mine(table, 4, 1);
  ASSERT_FALSE(rules.empty());
  for (const MinedRule& rule : rules) {
    std::int64_t a = 0, c = 0, both = 0;
    for (std::int64_t row = 0; row < table.rows; ++row) {
      auto holds = [&](const std::vector<Condition>& side) {
        for (const Condition& cond : side) {
          const MiningColumn& column = table.columns[static_cast<std::size_t>(cond.column)];
          if (cond.kind == FeatureKind::kCat) {
            if (column.codes[static_cast<std::size_t>(row)] != cond.codes[0]) return false;
          } else {
            const double v = column.values[static_cast<std::size_t>(row)];
            if (!(cond.min_val <= v && v <= cond.max_val)) return false;
          }
        }
        return true;
      };
      const bool left = holds(rule.antecedent);
      const bool right = holds(rule.consequent);
      a += left;
      c += right;
      both += left && right;
    }
    EXPECT_DOUBLE_EQ(rule.support, static_cast<double>(both) / 5000.0);
    EXPECT_DOUBLE_EQ(rule.coverage, static_cast<double>(a) / 5000.0);
    EXPECT_DOUBLE_EQ(rule.rhs_support, static_cast<double>(c) / 5000.0);
    EXPECT_DOUBLE_EQ(rule.confidence, static_cast<double>(both) / static_cast<double>(a));
    EXPECT_GT(rule.support, 0.0);
  }
}

TEST(RuleMining, RefusesWeightsThatDoNotSumAboveZero) {
  const MiningTable table = sample_table(100);
  EXPECT_THROW(RuleProblem(table, {{"support", 0.0}}), std::exception);
  EXPECT_THROW(RuleProblem(table, {{"lift", 1.0}}), std::exception);
}

TEST(RuleMining, EveryStrategyFindsRules) {
  const MiningTable table = sample_table(2000);
  for (EvolutionKind kind : {EvolutionKind::kOnePlusOne, EvolutionKind::kMuPlusOne, EvolutionKind::kMuPlusLambda,
                             EvolutionKind::kMuCommaLambda}) {
    RuleProblem problem(table, kWeights);
    EvolutionSettings settings;
    settings.kind = kind;
    settings.mu = 10;
    settings.lam = 20;
    run_evolution(settings, problem, 30, 5);
    EXPECT_FALSE(problem.rules().empty());
  }
}

namespace {
MinedRule numeric_rule(std::vector<std::pair<double, double>> left, std::vector<std::pair<double, double>> right,
                       double confidence = 0.9) {
  MinedRule rule;
  int column = 0;
  for (auto [low, high] : left) rule.antecedent.push_back({column++, FeatureKind::kFloat, low, high, {}});
  for (auto [low, high] : right) rule.consequent.push_back({column++, FeatureKind::kFloat, low, high, {}});
  rule.confidence = confidence;
  return rule;
}
}  // namespace

TEST(RulePostprocessing, CleanConsolidatePrune) {
  const std::vector<MinedRule> rules{numeric_rule({{0, 10}}, {{0, 1}}), numeric_rule({{2, 8}}, {{0, 1}}),
                                     numeric_rule({{0, 10}}, {{0, 1}}, 0.5)};
  const MinedRuleView view(rules);
  EXPECT_EQ(clean_rules(view), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(consolidate_broader_rules(view), (std::vector<std::size_t>{0, 2}));

  MinedRule x = numeric_rule({{0, 10}}, {}, 0.9);
  x.consequent.push_back({5, FeatureKind::kCat, 0, 0, {1}});
  MinedRule xy = x;
  xy.antecedent.insert(xy.antecedent.begin(), Condition{3, FeatureKind::kFloat, 1, 2, {}});
  const std::vector<MinedRule> same{xy, x};
  EXPECT_EQ(prune_redundant_rules(MinedRuleView(same)), (std::vector<std::size_t>{1}));
  xy.confidence = 0.95;
  const std::vector<MinedRule> higher{xy, x};
  EXPECT_EQ(prune_redundant_rules(MinedRuleView(higher)), (std::vector<std::size_t>{1, 0}));
}

TEST(RulePostprocessing, PercentileIsLinear) {
  EXPECT_DOUBLE_EQ(linear_percentile({1, 2, 3, 4}, 70), 3.1);
  EXPECT_DOUBLE_EQ(linear_percentile({5, 5, 5}, 70), 5.0);
}

}  // namespace pellar::engine::anomaly_detection::core
