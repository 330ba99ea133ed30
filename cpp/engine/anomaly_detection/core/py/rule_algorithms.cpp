#include "engine/anomaly_detection/core/py/rule_algorithms.hpp"

#include <algorithm>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::engine::anomaly_detection::core::py {

const std::vector<const char*>& algorithm_names() {
  static const std::vector<const char*> names{
      "ArtificialBeeColonyAlgorithm", "BatAlgorithm", "BeesAlgorithm", "BacterialForagingOptimization",
      "CamelAlgorithm", "CoralReefsOptimization", "CuckooSearch", "CatSwarmOptimization", "DifferentialEvolution",
      "MultiStrategyDifferentialEvolution", "DynNpDifferentialEvolution", "AgingNpDifferentialEvolution",
      "DynNpMultiStrategyDifferentialEvolution", "EvolutionStrategy1p1", "EvolutionStrategyMp1",
      "EvolutionStrategyMpL", "EvolutionStrategyML", "FireflyAlgorithm", "ForestOptimizationAlgorithm",
      "FlowerPollinationAlgorithm", "FishSchoolSearch", "FireworksAlgorithm", "EnhancedFireworksAlgorithm",
      "DynamicFireworksAlgorithm", "DynamicFireworksAlgorithmGauss", "BareBonesFireworksAlgorithm",
      "GeneticAlgorithm", "GravitationalSearchAlgorithm", "GlowwormSwarmOptimization", "GlowwormSwarmOptimizationV1",
      "GlowwormSwarmOptimizationV2", "GlowwormSwarmOptimizationV3", "GreyWolfOptimizer", "HarrisHawksOptimization",
      "HarmonySearch", "HarmonySearchV1", "KrillHerd", "LionOptimizationAlgorithm", "MonarchButterflyOptimization",
      "MothFlameOptimizer", "MonkeyKingEvolutionV1", "MonkeyKingEvolutionV2", "MonkeyKingEvolutionV3",
      "ParticleSwarmAlgorithm", "ParticleSwarmOptimization", "CenterParticleSwarmOptimization",
      "ComprehensiveLearningParticleSwarmOptimizer", "OppositionVelocityClampingParticleSwarmOptimization",
      "MutatedCenterParticleSwarmOptimization", "MutatedCenterUnifiedParticleSwarmOptimization",
      "MutatedParticleSwarmOptimization", "SineCosineAlgorithm", "ClonalSelectionAlgorithm"};
  return names;
}

bool is_native_algorithm(const std::string& name) {
  return name == "EvolutionStrategy1p1" || name == "EvolutionStrategyMp1" || name == "EvolutionStrategyMpL" ||
         name == "EvolutionStrategyML";
}

EvolutionStrategy1p1::EvolutionStrategy1p1(EvolutionKind kind, double lam, double mu, double k, double c_a, double c_r, double epsilon, nb::object seed_)
    : seed(std::move(seed_)) {
  settings.kind = kind;
  settings.lam = static_cast<std::int64_t>(lam);
  settings.mu = static_cast<std::int64_t>(mu);
  settings.k = static_cast<std::int64_t>(k);
  settings.c_a = c_a;
  settings.c_r = c_r;
  settings.epsilon = epsilon;
}

void refuse_platform_algorithm(std::size_t index) {
  const std::string name = algorithm_names().at(index);
  try {
    common::py::import_module("niapy");
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_ImportError)) throw;
    PyErr_SetString(PyExc_ImportError,
                    ("The strategy '" + name +
                     "' runs on the NiaPy package, an optional extra: pip install 'pellar_navlet[niapy]'. The native "
                     "strategies are EvolutionStrategy1p1, EvolutionStrategyMp1, EvolutionStrategyMpL and "
                     "EvolutionStrategyML.")
                        .c_str());
    throw nb::python_error();
  }
  throw nb::type_error(("The strategy '" + name +
                        "' of the NiaPy package cannot run on the native rule problem yet; the native strategies are "
                        "EvolutionStrategy1p1, EvolutionStrategyMp1, EvolutionStrategyMpL and EvolutionStrategyML.")
                           .c_str());
}

nb::dict build_algorithm_mapping(nb::handle module) {
  nb::dict mapping;
  for (const char* name : algorithm_names()) mapping[name] = module.attr(name);
  return mapping;
}

std::vector<std::string> accepted_parameters(const std::string& name) {
  // The class's own constructor parameters and its first base's, as the platform declares them.
  const std::vector<std::string> strategy{"mu", "k", "c_a", "c_r", "epsilon"};
  if (name == "EvolutionStrategy1p1") {
    std::vector<std::string> names = strategy;
    for (const char* base : {"population_size", "initialization_function", "individual_type", "seed"}) names.push_back(base);
    return names;
  }
  if (name == "EvolutionStrategyMp1") return strategy;
  if (name == "EvolutionStrategyMpL") {
    std::vector<std::string> names{"lam"};
    names.insert(names.end(), strategy.begin(), strategy.end());
    return names;
  }
  if (name == "EvolutionStrategyML") return {"lam"};
  return {};
}

nb::object build_algorithm(nb::handle cls, const std::string& name, nb::handle parameters, std::int64_t seed) {
  nb::dict arguments;
  for (auto [key, value] : nb::borrow<nb::dict>(parameters)) {
    if (nb::cast<std::string>(common::py::as_str(key)) == "seed") {
      throw nb::type_error((name + "() got multiple values for keyword argument 'seed'").c_str());
    }
    arguments[key] = value;
  }
  arguments["seed"] = seed;
  return cls(**arguments);
}

}  // namespace pellar::engine::anomaly_detection::core::py
