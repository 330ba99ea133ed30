/*
 * Searches for points of high fitness in the unit cube by repeated mutation and selection.
 * run_evolution scores a random population, then in each iteration draws offspring from the
 * parents, scores them in one batch and lets the strategy kind choose the next parents. The
 * results reach the caller through the problem object, since nothing is returned. The order of
 * random draws is part of the result for a seed: adding, dropping or moving a draw changes the
 * whole search after it.
 */
#include "engine/anomaly_detection/core/evolution_strategies.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "common/errors.hpp"
#include "common/pcg64.hpp"

namespace pellar::engine::anomaly_detection::core {
namespace {

// The step size an individual starts with, as a share of the unit interval.
constexpr double kInitialStep = 0.1;

struct Individual {
  std::vector<double> point;
  double fitness = 0.0;
  double step = kInitialStep;
};

std::vector<double> random_point(common::Pcg64& rng, std::size_t dimension) {
  std::vector<double> point(dimension);
  for (double& value : point) value = rng.uniform();
  return point;
}

std::vector<double> mutate(common::Pcg64& rng, const Individual& parent) {
  std::vector<double> point(parent.point.size());
  for (std::size_t i = 0; i < point.size(); ++i) {
    // Clamping keeps the point in the unit cube, so a long step ends on its edge.
    point[i] = std::clamp(parent.point[i] + parent.step * rng.normal(), 0.0, 1.0);
  }
  return point;
}

// More than one success in five widens the step, fewer narrows it, and exactly 0.2 leaves it
// alone. With the default factors a step of 0.1 becomes 0.11 or 0.05. The floor epsilon stops
// repeated shrinking from reaching zero, where mutation would only copy the parent.
double adapted(double step, double success_rate, const EvolutionSettings& settings) {
  if (success_rate < 0.2) step *= settings.c_r;
  if (success_rate > 0.2) step *= settings.c_a;
  return std::max(step, settings.epsilon);
}

// The best `count` of `pool` (stable, highest fitness first).
std::vector<Individual> best_of(std::vector<Individual> pool, std::size_t count) {
  std::stable_sort(pool.begin(), pool.end(),
                   [](const Individual& a, const Individual& b) { return a.fitness > b.fitness; });
  if (pool.size() > count) pool.resize(count);
  return pool;
}

}  // namespace

void run_evolution(const EvolutionSettings& settings, RuleProblem& problem, std::int64_t max_iters,
                   std::uint64_t seed) {
  // Checked for every kind, even those that ignore mu or lam, before the casts to unsigned and the
  // modulo by k.
  if (settings.mu < 1 || settings.lam < 1 || settings.k < 1) {
    throw common::InvalidArgument("The evolution strategy needs mu, lam and k of at least 1.");
  }
  common::Pcg64 rng(seed);
  const std::size_t dimension = problem.dimension();
  const std::size_t mu = settings.kind == EvolutionKind::kOnePlusOne ? 1 : static_cast<std::size_t>(settings.mu);
  const std::size_t lam = settings.kind == EvolutionKind::kOnePlusOne || settings.kind == EvolutionKind::kMuPlusOne
                              ? 1
                              : static_cast<std::size_t>(settings.lam);

  std::vector<std::vector<double>> points;
  for (std::size_t i = 0; i < mu; ++i) points.push_back(random_point(rng, dimension));
  // The first population is scored outside the loop, so it is evaluated even when max_iters is 0.
  std::vector<double> scores = problem.evaluate(points);
  std::vector<Individual> parents(mu);
  for (std::size_t i = 0; i < mu; ++i) parents[i] = Individual{std::move(points[i]), scores[i], kInitialStep};

  std::int64_t successes = 0;
  for (std::int64_t iteration = 0; iteration < max_iters; ++iteration) {
    std::vector<std::size_t> origin(lam);
    points.assign(lam, {});
    for (std::size_t i = 0; i < lam; ++i) {
      // A single parent needs no choice, so no random number is spent on it.
      origin[i] = mu == 1 ? 0 : static_cast<std::size_t>(rng.below(mu));
      points[i] = mutate(rng, parents[origin[i]]);
    }
    scores = problem.evaluate(points);
    std::vector<Individual> offspring(lam);
    for (std::size_t i = 0; i < lam; ++i) {
      const Individual& parent = parents[origin[i]];
      // Success is measured against the offspring's own parent, not against the worst one it may
      // replace. This must be counted before selection moves the parents.
      if (scores[i] > parent.fitness) ++successes;
      offspring[i] = Individual{std::move(points[i]), scores[i], parent.step};
    }
    switch (settings.kind) {
      case EvolutionKind::kOnePlusOne:
      case EvolutionKind::kMuPlusOne: {
        // The offspring replaces the worst parent when it is better.
        auto worst = std::min_element(parents.begin(), parents.end(),
                                      [](const Individual& a, const Individual& b) { return a.fitness < b.fitness; });
        if (offspring.front().fitness > worst->fitness) *worst = std::move(offspring.front());
        break;
      }
      case EvolutionKind::kMuPlusLambda: {
        std::vector<Individual> pool = std::move(parents);
        // Parents stand first in the pool, so the stable sort keeps a parent ahead of an offspring
        // of equal fitness.
        for (Individual& child : offspring) pool.push_back(std::move(child));
        parents = best_of(std::move(pool), mu);
        break;
      }
      case EvolutionKind::kMuCommaLambda: {
        std::vector<Individual> pool = std::move(offspring);
        // Too few offspring cannot fill the next generation, so all parents join and compete. With
        // mu 5 and lam 3 the pool holds 8, and the best 5 stay.
        if (pool.size() < mu) {
          for (Individual& parent : parents) pool.push_back(std::move(parent));
        }
        parents = best_of(std::move(pool), mu);
        break;
      }
    }
    // The rate covers the last k iterations. With k 10 and lam 45 that is 450 offspring, so 90
    // successes give 0.2 and no change. Every parent is scaled by the same rule, then counting
    // restarts.
    if ((iteration + 1) % settings.k == 0) {
      const double rate =
          static_cast<double>(successes) / static_cast<double>(settings.k * static_cast<std::int64_t>(lam));
      for (Individual& parent : parents) parent.step = adapted(parent.step, rate, settings);
      successes = 0;
    }
  }
}

}  // namespace pellar::engine::anomaly_detection::core
