#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::core::py {

// Several mining runs on seeded samples of a frame's rows and columns, pooled: the rules of
// all runs are consolidated, filtered, ranked and turned into tests. Runs go to up to
// min(n_runs, hardware threads) threads; each mines with the interpreter lock released, and
// results come back in run order with the failure of the lowest run re-raised at the end.

struct MultiFractionRuleEngine {
  nb::object dataframe;
  std::string algorithm_name = "EvolutionStrategyMpL";
  double min_fitness = 0.25;
  std::int64_t population_size = 10;
  std::int64_t max_iters = 15;
  std::int64_t random_seed = 42;
  double frac_rows = 1.0;
  double frac_columns = 1.0;
  std::int64_t n_runs = 3;
  std::int64_t debug_decimal_places = 2;
  nb::dict algorithm_params;
  nb::object metrics = nb::none();
  nb::object metrics_mode = nb::none();
  nb::object logger;

  MultiFractionRuleEngine(nb::object dataframe, std::string algorithm_name, double min_fitness,
                          std::int64_t population_size, std::int64_t max_iters, std::int64_t random_seed,
                          double frac_rows, double frac_columns, std::int64_t n_runs, std::int64_t debug_decimal_places,
                          nb::object extra_algorithm_params, nb::object metrics, nb::object metrics_mode);

  /// The pooled tests (with debugging: tests, all pooled rules, final rules).
  nb::object generate_aggregated_expectations(bool smart_adjustment, bool debugging, double min_support_threshold,
                                              double min_confidence_threshold, std::optional<std::int64_t> top_k,
                                              nb::kwargs kwargs);
  /// One sampled run's rules (the engine's pruned list).
  nb::list run_single(std::int64_t run_idx, bool smart_adjustment, double min_support_threshold,
                      double min_confidence_threshold, nb::object top_k, nb::kwargs kwargs) const;
  /// One engine built as every run builds it, run on `frame` with the call's settings.
  nb::object run_engine(nb::object frame, std::int64_t seed, bool smart_adjustment, bool debugging,
                        double min_support_threshold, double min_confidence_threshold, nb::object top_k,
                        nb::kwargs kwargs) const;
  /// The sample of one run: row positions drawn from the NumPy generator `rng`, then column
  /// positions from the same generator when fewer columns are kept.
  nb::object sample_dataframe(nb::handle rng) const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::anomaly_detection::core::py
