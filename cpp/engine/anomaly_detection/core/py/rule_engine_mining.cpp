/*
 * Runs one mining pass over the engine's frame: optional feature reduction and parameter tuning,
 * one read of the frame into a native table, a search that fills a RuleProblem, then a finishing
 * step whose rules become Python objects. The search and the finishing step share that one
 * problem, so they must run in this order. Results stay on the engine in `rules`,
 * `exception_rules` and `expectations`, and a tuned run also replaces `algorithm_params`. Both
 * time-limit exits happen before those results are written, so the rules of an earlier run survive
 * an early exit.
 */
#include <algorithm>
#include <chrono>

#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/value_text.hpp"
#include "engine/anomaly_detection/core/metric_presets.hpp"
#include "engine/anomaly_detection/core/mining_pipeline.hpp"
#include "engine/anomaly_detection/core/py/platform_records.hpp"
#include "engine/anomaly_detection/core/py/rule_algorithms.hpp"
#include "engine/anomaly_detection/core/py/rule_engine.hpp"
#include "engine/anomaly_detection/core/py/rule_search.hpp"
#include "engine/anomaly_detection/interpreters/py/rule_interpreter.hpp"

namespace pellar::engine::anomaly_detection::core::py {

using namespace nb::literals;

namespace {

const common::py::Logger& engine_logger() {
  static const common::py::Logger logger(kWrapperClassesModule);
  return logger;
}

// PyErr_WarnEx returns nonzero when the warning filters turn the warning into an exception. That
// exception is already set, so it has to be thrown on instead of returning a value.
nb::object early_exit() {
  if (PyErr_WarnEx(PyExc_RuntimeWarning, "Time threshold exceeded; returning empty.", 1) != 0) {
    throw nb::python_error();
  }
  return nb::dict();
}

// A missing key reads as 1, which the callers' `< 1.0` tests take as "keep everything".
double fraction(nb::handle params, const char* key) {
  return nb::cast<double>(common::py::as_float(params.attr("get")(key, 1)));
}

// The positions index into `records`, so that list must have the same order as the vector they
// were computed for. The picked list refers to the same rule objects, not to copies.
nb::list pick(const nb::list& records, const std::vector<std::size_t>& positions) {
  nb::list picked;
  for (std::size_t position : positions) picked.append(records[position]);
  return picked;
}

// Logs the metric whose mean over the final rules strays most from the preset's weight.
void report_skew(const RuleEngine& engine, std::span<const MinedRule> final_rules,
                 const std::vector<std::pair<std::string, double>>& weights) {
  // Only a preset given by name has target weights to compare with; any other metrics mode ends
  // here without a log line.
  if (!common::py::truth(engine.metrics_mode) || !nb::isinstance<nb::str>(engine.metrics_mode)) return;
  const std::string mode = nb::cast<std::string>(engine.metrics_mode);
  const MetricPreset* preset = find_metric_preset(mode);
  if (preset == nullptr) return;
  const std::optional<MetricSkew> skew = preset_skew(final_rules, weights, *preset);
  if (!skew) return;
  engine_logger().info("Preset '" + mode + "' skewed: avg_" + skew->metric + "=" +
                       common::fixed_text(skew->average, 2) + ", target=" + common::fixed_text(skew->target, 2));
}

}  // namespace

nb::object RuleEngine::generate_expectations(const Options& options) {
  const auto start = std::chrono::steady_clock::now();
  const common::py::Logger& log = engine_logger();
  if (options.smart_adjustment) {
    log.info("Using smart adjustment");
    reduce_features(options.spearman_corr_threshold, options.kruskal_pvalue_threshold, options.cramers_v_threshold,
                    options.sample_size, options.max_dataframe_sample_size, options.use_spearman_corr,
                    options.use_kruskal, options.use_cramers_v);
  }
  // Dropping the old index keeps it from turning into a column that would be mined, and the rows
  // are numbered from 0 again.
  nb::object df = remap_categorical_columns(dataframe.attr("reset_index")("drop"_a = true));
  if (options.optimize && !optimizer.is_none()) {
    nb::setattr(optimizer, "time_threshold", nb::float_(options.time_threshold));
    nb::object best = optimizer.attr("recommend_parameters")("data"_a = df);
    // An empty recommendation ends the run before `algorithm_params` is replaced, so the engine
    // keeps its former parameters.
    if (!common::py::truth(best)) return early_exit();
    algorithm_params = nb::borrow<nb::dict>(best);
    if (algorithm_params.contains("_predicted_time")) estimated_time = algorithm_params["_predicted_time"];
    const std::int64_t seed = random_seed;
    // With frac_rows 0.25 and frac_columns 0.5, a frame of 1000 rows and 8 columns shrinks to 250
    // rows and 4 columns. The fixed seed makes both draws repeatable.
    if (fraction(algorithm_params, "frac_rows") < 1.0) {
      df = df.attr("sample")("frac"_a = algorithm_params["frac_rows"], "random_state"_a = seed);
    }
    if (fraction(algorithm_params, "frac_columns") < 1.0) {
      df = df.attr("sample")("frac"_a = algorithm_params["frac_columns"], "axis"_a = 1, "random_state"_a = seed);
    }
  }

  // Read after the sampling, so the table holds just the rows and columns that are left. The later
  // steps work on this table and no longer on `df`.
  const MinedFrame mined = read_mined_frame(df);
  std::vector<std::pair<std::string, double>> weights;
  for (auto [key, weight] : metrics)
    weights.emplace_back(nb::cast<std::string>(common::py::as_str(key)), nb::cast<double>(weight));
  RuleProblem problem(*mined.table, weights, options.positions, options.max_threads);

  nb::dict mapping = nb::borrow<nb::dict>(common::py::held_object(kAlgorithmMappingKey));
  if (!mapping.contains(algorithm_name.c_str())) {
    throw nb::value_error(("Algorithm '" + algorithm_name + "' not supported.").c_str());
  }
  nb::object algorithm_class = mapping[algorithm_name.c_str()];
  nb::dict parameters = common::py::as_dict(algorithm_params);
  std::int64_t iterations = max_iters;
  // A max_iters among the parameters overrides the engine's own. It is popped because it limits
  // the run and is not passed on to build the strategy.
  if (parameters.contains("max_iters"))
    iterations = nb::cast<std::int64_t>(common::py::as_int(parameters.attr("pop")("max_iters")));
  // An estimate that is already set, by the caller, the optimizer or an earlier run, is used as it
  // is. With the default limit of 300 seconds, an estimate of 300.0 still runs and 300.5 exits.
  if (estimated_time.is_none()) estimated_time = nb::float_(predict_execution_time(algorithm_params));
  if (nb::cast<double>(common::py::as_float(estimated_time)) > options.time_threshold) return early_exit();

  nb::dict filtered;
  const std::vector<std::string> accepted = accepted_parameters(algorithm_name);
  for (auto [key, value] : parameters) {
    const std::string name = nb::cast<std::string>(common::py::as_str(key));
    // Parameters the algorithm does not list as accepted are dropped without an error.
    if (std::find(accepted.begin(), accepted.end(), name) != accepted.end()) filtered[key] = value;
  }
  nb::object algorithm = build_algorithm(algorithm_class, algorithm_name, filtered, random_seed);

  PipelineSettings settings;
  settings.cutoff_percentage = options.cutoff_percentage;
  settings.allow_exceptions = allow_exceptions;
  settings.exception_conf_threshold = nb::cast<double>(common::py::as_float(exception_conf_threshold));
  settings.min_support_threshold = options.min_support_threshold;
  settings.min_confidence_threshold = options.min_confidence_threshold;
  settings.top_k = options.top_k;
  PipelineResult result;
  // The native strategy runs without the interpreter lock, so nothing in this branch may touch a
  // Python object after the release. `algorithm` stays in scope and keeps the referenced settings
  // alive.
  if (nb::isinstance<EvolutionStrategy1p1>(algorithm)) {
    const EvolutionStrategy1p1& strategy = nb::cast<const EvolutionStrategy1p1&>(algorithm);
    nb::gil_scoped_release release;
    run_evolution(strategy.settings, problem, iterations, static_cast<std::uint64_t>(random_seed));
  } else {
    // A strategy of the optional package drives the native problem from Python.
    run_platform_algorithm(nb::cast<const PlatformAlgorithmBase&>(algorithm).algorithm, problem, iterations);
  }
  {
    // The inner block ends the release early, because building the rule objects below needs the
    // lock again. `result` is declared outside it for the same reason.
    nb::gil_scoped_release release;
    result = finish_rules(*mined.table, problem.positions(), problem.rules(), settings);
  }
  // Level 10 is Python's DEBUG. Testing it first avoids formatting a line for each improvement
  // when nobody reads them.
  if (log.enabled_for(10)) {
    for (double value : problem.improvements()) {
      std::string line = "Fitness: ";
      common::append_float_text(line, value);
      log.debug(line);
    }
  }

  nb::list cleaned;
  for (const MinedRule& rule : result.cleaned) cleaned.append(rule_of(mined, rule));
  // Remapping comes before the picks, so the pruned and exception lists, which share these
  // objects, are covered by this one call. The final rules are built separately and need their
  // own.
  remap_rules(cleaned);
  nb::list pruned = pick(cleaned, result.pruned);
  exception_rules = pick(cleaned, result.exceptions);
  nb::list final_rules;
  for (const MinedRule& rule : result.final_rules) final_rules.append(rule_of(mined, rule));
  remap_rules(final_rules);
  rules = final_rules;
  const interpreters::py::RuleInterpreter interpreter;
  expectations = interpreter.interpret(final_rules, nb::cast<double>(common::py::as_float(min_support)),
                                       nb::cast<double>(common::py::as_float(min_fitness)));
  report_skew(*this, result.final_rules, weights);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log.info("Execution time: " + common::fixed_text(elapsed, 2) + "s");
  // Debugging changes the shape of the result: a tuple of expectations, cleaned rules and pruned
  // rules instead of the expectations alone.
  if (options.debugging) return nb::make_tuple(expectations, cleaned, pruned);
  return expectations;
}

}  // namespace pellar::engine::anomaly_detection::core::py
