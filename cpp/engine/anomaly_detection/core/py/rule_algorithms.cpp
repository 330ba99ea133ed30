#include "engine/anomaly_detection/core/py/rule_algorithms.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::engine::anomaly_detection::core::py {

const std::vector<const char*>& algorithm_names() {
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
  return name == "EvolutionStrategy1p1" || name == "EvolutionStrategyMp1" || name == "EvolutionStrategyMpL" ||
         name == "EvolutionStrategyML";
}

EvolutionStrategy1p1::EvolutionStrategy1p1(EvolutionKind kind, double lam, double mu, double k, double c_a, double c_r,
                                           double epsilon, nb::object seed_)
    : seed(std::move(seed_)) {
  settings.kind = kind;
  settings.lam = static_cast<std::int64_t>(lam);
  settings.mu = static_cast<std::int64_t>(mu);
  settings.k = static_cast<std::int64_t>(k);
  settings.c_a = c_a;
  settings.c_r = c_r;
  settings.epsilon = epsilon;
}

const char* platform_algorithm_name(std::size_t index) {
  std::size_t seen = 0;
  for (const char* name : algorithm_names()) {
    if (is_native_algorithm(name)) continue;
    if (seen++ == index) return name;
  }
  throw std::out_of_range("no such strategy");
}

namespace {

// The module of the optional package's basic strategies, or the ImportError naming the extra.
nb::object platform_strategies(const std::string& name) {
  try {
    return common::py::import_module("niapy.algorithms.basic");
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
}

}  // namespace

nb::object build_platform_algorithm(const char* name, nb::kwargs kwargs) {
  return platform_strategies(name).attr(name)(**kwargs);
}

int PlatformAlgorithmBase::traverse(visitproc visit, void* arg) const {
  return algorithm.is_valid() ? visit(algorithm.ptr(), arg) : 0;
}

void PlatformAlgorithmBase::clear() { algorithm = nb::object(); }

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
    for (const char* base : {"population_size", "initialization_function", "individual_type", "seed"})
      names.push_back(base);
    return names;
  }
  if (name == "EvolutionStrategyMp1") return strategy;
  if (name == "EvolutionStrategyMpL") {
    std::vector<std::string> names{"lam"};
    names.insert(names.end(), strategy.begin(), strategy.end());
    return names;
  }
  if (name == "EvolutionStrategyML") return {"lam"};
  // The optional package's strategy: its constructor's parameters and its first base's.
  nb::object cls = platform_strategies(name).attr(name.c_str());
  nb::object signature = common::py::cached_module("inspect").attr("signature");
  std::vector<std::string> names;
  const nb::object base = cls.attr("__bases__")[0];
  for (const nb::object& owner : {cls, base}) {
    const nb::object parameters = signature(owner.attr("__init__")).attr("parameters");
    for (nb::handle parameter : parameters) names.push_back(nb::cast<std::string>(common::py::as_str(parameter)));
  }
  return names;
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
