/*
 * Builds the search strategies a run can name: evolution strategies with native settings, or
 * classes from the optional niapy package. accepted_parameters says which parameter names a
 * strategy takes, and build_algorithm then calls the class with the filtered parameters plus the
 * seed. The package is imported at the point of use, so a missing install fails only when one of
 * its strategies is asked for.
 */
#include "engine/anomaly_detection/core/py/rule_algorithms.hpp"

#include <algorithm>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::engine::anomaly_detection::core::py {

EvolutionStrategy1p1::EvolutionStrategy1p1(EvolutionKind kind, double lam, double mu, double k, double c_a, double c_r,
                                           double epsilon, nb::object seed_)
    : seed(std::move(seed_)) {
  settings.kind = kind;
  // The counts arrive as doubles, so Python callers may pass 10 or 10.0. The cast drops a
  // fraction, and 10.9 becomes 10.
  settings.lam = static_cast<std::int64_t>(lam);
  settings.mu = static_cast<std::int64_t>(mu);
  settings.k = static_cast<std::int64_t>(k);
  settings.c_a = c_a;
  settings.c_r = c_r;
  settings.epsilon = epsilon;
}

namespace {

// The module of the optional package's basic strategies, or the ImportError naming the extra.
nb::object platform_strategies(const std::string& name) {
  try {
    return common::py::import_module("niapy.algorithms.basic");
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_ImportError)) throw;
    PyErr_SetString(PyExc_ImportError, platform_missing_message(name).c_str());
    throw nb::python_error();
  }
}

}  // namespace

nb::object build_platform_algorithm(const char* name, nb::kwargs kwargs) {
  return platform_strategies(name).attr(name)(**kwargs);
}

int PlatformAlgorithmBase::traverse(visitproc visit, void* arg) const {
  // The handle is null before the derived constructor has assigned it and again after clear, and a
  // null pointer must not reach the visitor.
  return algorithm.is_valid() ? visit(algorithm.ptr(), arg) : 0;
}

void PlatformAlgorithmBase::clear() { algorithm = nb::object(); }

nb::dict build_algorithm_mapping(nb::handle module) {
  nb::dict mapping;
  for (const char* name : algorithm_names()) mapping[name] = module.attr(name);
  return mapping;
}

std::vector<std::string> accepted_parameters(const std::string& name) {
  if (auto native = native_parameters(name)) return *native;
  // The optional package's strategy: its constructor's parameters and its first base's.
  nb::object cls = platform_strategies(name).attr(name.c_str());
  nb::object signature = common::py::cached_module("inspect").attr("signature");
  std::vector<std::string> names;
  const nb::object base = cls.attr("__bases__")[0];
  // The names can repeat and include `self`, so the result suits a membership test and not a
  // direct call.
  for (const nb::object& owner : {cls, base}) {
    const nb::object parameters = signature(owner.attr("__init__")).attr("parameters");
    for (nb::handle parameter : parameters) names.push_back(nb::cast<std::string>(common::py::as_str(parameter)));
  }
  return names;
}

nb::object build_algorithm(nb::handle cls, const std::string& name, nb::handle parameters, std::int64_t seed) {
  nb::dict arguments;
  for (auto [key, value] : nb::borrow<nb::dict>(parameters)) {
    // Without this check the assignment after the loop would silently replace a seed given in the
    // parameters.
    if (nb::cast<std::string>(common::py::as_str(key)) == "seed") {
      throw nb::type_error((name + "() got multiple values for keyword argument 'seed'").c_str());
    }
    arguments[key] = value;
  }
  arguments["seed"] = seed;
  return cls(**arguments);
}

}  // namespace pellar::engine::anomaly_detection::core::py
