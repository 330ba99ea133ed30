/*
 * Answers which optimiser names exist, which of them run natively and which parameters each native
 * one keeps. The name table fixes the order; platform_algorithm_name walks it and skips the names
 * that is_native_algorithm accepts, so its index is not a table position. The four native names
 * are spelled out again in native_parameters and in the message text, and these must change
 * together.
 */
#include "engine/anomaly_detection/core/rule_algorithm_names.hpp"

#include <stdexcept>

namespace pellar::engine::anomaly_detection::core {

const std::vector<const char*>& algorithm_names() {
  // Built once, on the first call, and then shared, so callers may keep the reference and the
  // pointers. The order matters, since moving a name can shift the indexes of
  // platform_algorithm_name. There are 53 entries, and kAlgorithmCount in the header states the
  // same number by hand, so a new name needs both changed.
  static const std::vector<const char*> names{"ArtificialBeeColonyAlgorithm",
                                              "BatAlgorithm",
                                              "BeesAlgorithm",
                                              "BacterialForagingOptimization",
                                              "CamelAlgorithm",
                                              "CoralReefsOptimization",
                                              "CuckooSearch",
                                              "CatSwarmOptimization",
                                              "DifferentialEvolution",
                                              "MultiStrategyDifferentialEvolution",
                                              "DynNpDifferentialEvolution",
                                              "AgingNpDifferentialEvolution",
                                              "DynNpMultiStrategyDifferentialEvolution",
                                              "EvolutionStrategy1p1",
                                              "EvolutionStrategyMp1",
                                              "EvolutionStrategyMpL",
                                              "EvolutionStrategyML",
                                              "FireflyAlgorithm",
                                              "ForestOptimizationAlgorithm",
                                              "FlowerPollinationAlgorithm",
                                              "FishSchoolSearch",
                                              "FireworksAlgorithm",
                                              "EnhancedFireworksAlgorithm",
                                              "DynamicFireworksAlgorithm",
                                              "DynamicFireworksAlgorithmGauss",
                                              "BareBonesFireworksAlgorithm",
                                              "GeneticAlgorithm",
                                              "GravitationalSearchAlgorithm",
                                              "GlowwormSwarmOptimization",
                                              "GlowwormSwarmOptimizationV1",
                                              "GlowwormSwarmOptimizationV2",
                                              "GlowwormSwarmOptimizationV3",
                                              "GreyWolfOptimizer",
                                              "HarrisHawksOptimization",
                                              "HarmonySearch",
                                              "HarmonySearchV1",
                                              "KrillHerd",
                                              "LionOptimizationAlgorithm",
                                              "MonarchButterflyOptimization",
                                              "MothFlameOptimizer",
                                              "MonkeyKingEvolutionV1",
                                              "MonkeyKingEvolutionV2",
                                              "MonkeyKingEvolutionV3",
                                              "ParticleSwarmAlgorithm",
                                              "ParticleSwarmOptimization",
                                              "CenterParticleSwarmOptimization",
                                              "ComprehensiveLearningParticleSwarmOptimizer",
                                              "OppositionVelocityClampingParticleSwarmOptimization",
                                              "MutatedCenterParticleSwarmOptimization",
                                              "MutatedCenterUnifiedParticleSwarmOptimization",
                                              "MutatedParticleSwarmOptimization",
                                              "SineCosineAlgorithm",
                                              "ClonalSelectionAlgorithm"};
  return names;
}

bool is_native_algorithm(const std::string& name) {
  // An exact, case-sensitive match. A name outside the table gives false just like a listed
  // strategy that is not native, so false does not prove that the name exists.
  return name == "EvolutionStrategy1p1" || name == "EvolutionStrategyMp1" || name == "EvolutionStrategyMpL" ||
         name == "EvolutionStrategyML";
}

const char* platform_algorithm_name(std::size_t index) {
  // Counts only the names that are not native. There are 49 of those, so valid indexes run from 0
  // to 48, and a larger one ends in the exception.
  std::size_t seen = 0;
  for (const char* name : algorithm_names()) {
    if (is_native_algorithm(name)) continue;
    // `seen` goes up after each comparison. The native names sit at table positions 13 to 16, so
    // index 12 gives DynNpMultiStrategyDifferentialEvolution and index 13 gives FireflyAlgorithm,
    // which is at position 17.
    if (seen++ == index) return name;
  }
  throw std::out_of_range("no such strategy");
}

std::optional<std::vector<std::string>> native_parameters(const std::string& name) {
  // The class's own constructor parameters and its first base's, as the platform declares them.
  const std::vector<std::string> strategy{"mu", "k", "c_a", "c_r", "epsilon"};
  if (name == "EvolutionStrategy1p1") {
    std::vector<std::string> names = strategy;
    // The base's four names follow the five shared ones, nine in all.
    for (const char* base : {"population_size", "initialization_function", "individual_type", "seed"})
      names.push_back(base);
    return names;
  }
  if (name == "EvolutionStrategyMp1") return strategy;
  if (name == "EvolutionStrategyMpL") {
    // `lam` goes in front of the five shared names, which makes six.
    std::vector<std::string> names{"lam"};
    names.insert(names.end(), strategy.begin(), strategy.end());
    return names;
  }
  // Only `lam` is kept here, without the shared names that EvolutionStrategyMpL has.
  if (name == "EvolutionStrategyML") return std::vector<std::string>{"lam"};
  // No value, rather than an empty list, tells the caller that the strategy is not native.
  return std::nullopt;
}

std::string platform_missing_message(const std::string& name) {
  // The name is put in as given, without a check that it is in the table or not native; the caller
  // decides when the message applies.
  return "The strategy '" + name +
         "' runs on the NiaPy package, an optional extra: pip install 'pellar_navlet[niapy]'. The native "
         "strategies are EvolutionStrategy1p1, EvolutionStrategyMp1, EvolutionStrategyMpL and "
         "EvolutionStrategyML.";
}

}  // namespace pellar::engine::anomaly_detection::core
