#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/anomaly_detection/core/evolution_strategies.hpp"
#include "engine/anomaly_detection/core/rule_algorithm_names.hpp"

namespace pellar::engine::anomaly_detection::core::py {

// The strategies a run may name: the table of the 53 optimiser names in their order, the
// four evolution strategies (native, with the platform's parameter names and defaults), and
// the other names, which need the optional platform package.

inline constexpr const char* kAlgorithmMappingKey = "anomaly_detection.algorithm_mapping";
using core::algorithm_names;
using core::is_native_algorithm;
using core::kAlgorithmCount;
using core::platform_algorithm_name;

struct EvolutionStrategy1p1 {
  EvolutionSettings settings;
  nb::object seed = nb::none();
  EvolutionStrategy1p1(EvolutionKind kind, double lam, double mu, double k, double c_a, double c_r, double epsilon,
                       nb::object seed_);
};
struct EvolutionStrategyMp1 : EvolutionStrategy1p1 {
  using EvolutionStrategy1p1::EvolutionStrategy1p1;
};
struct EvolutionStrategyMpL : EvolutionStrategyMp1 {
  using EvolutionStrategyMp1::EvolutionStrategyMp1;
};
struct EvolutionStrategyML : EvolutionStrategyMpL {
  using EvolutionStrategyMpL::EvolutionStrategyMpL;
};

/// The optional platform package's strategy `name` built with `kwargs`; an ImportError naming
/// the extra when the package is not installed.
nb::object build_platform_algorithm(const char* name, nb::kwargs kwargs);

/// A strategy of the optional platform package (one type per name, so each is a class): it
/// holds the package's own strategy object, which runs on the native rule problem.
struct PlatformAlgorithmBase {
  nb::object algorithm;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};
template <std::size_t I>
struct PlatformAlgorithm : PlatformAlgorithmBase {
  explicit PlatformAlgorithm(nb::kwargs kwargs) {
    algorithm = build_platform_algorithm(platform_algorithm_name(I), std::move(kwargs));
  }
};

/// The mapping of names to classes, read from `module` where the classes are bound.
nb::dict build_algorithm_mapping(nb::handle module);

/// The parameter names a run keeps for the strategy `name` (its own and its first base's).
std::vector<std::string> accepted_parameters(const std::string& name);

/// Builds the strategy `cls` from `parameters` (already filtered) and `seed`.
nb::object build_algorithm(nb::handle cls, const std::string& name, nb::handle parameters, std::int64_t seed);

}  // namespace pellar::engine::anomaly_detection::core::py
