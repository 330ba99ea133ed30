#pragma once

#include <cstdint>
#include <string>

#include "engine/anomaly_detection/core/rule_problem.hpp"

namespace pellar::engine::anomaly_detection::core {

// The evolution strategies that search the rule space: (1+1), (mu+1), (mu+lambda) and
// (mu,lambda), each offspring a parent plus normal steps of the parent's step size, clipped
// to [0, 1], step sizes adapted every k iterations by the one-fifth success rule. Every draw
// comes from one seeded PCG64 on the calling thread before the offspring are scored, so a
// seed gives the same search on any platform and any number of threads.

enum class EvolutionKind { kOnePlusOne, kMuPlusOne, kMuPlusLambda, kMuCommaLambda };

struct EvolutionSettings {
  EvolutionKind kind = EvolutionKind::kMuPlusLambda;
  std::int64_t mu = 40;
  std::int64_t lam = 45;
  std::int64_t k = 10;
  double c_a = 1.1;
  double c_r = 0.5;
  double epsilon = 1e-20;
};

/// Maximises `problem` for `max_iters` iterations after the initial population.
void run_evolution(const EvolutionSettings& settings, RuleProblem& problem, std::int64_t max_iters, std::uint64_t seed);

}  // namespace pellar::engine::anomaly_detection::core
