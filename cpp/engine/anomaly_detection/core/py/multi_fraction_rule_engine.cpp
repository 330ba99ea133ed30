/*
 * Mines rules from several random samples of a frame on parallel threads and merges what they
 * find. Each run draws its sample, searches it through a RuleEngine and leaves its rules in a slot
 * of its own. The calling thread then pools the slots in run order, consolidates, selects and
 * interprets the rules. Seeds and slots follow the run index, so neither depends on which worker
 * took a run. If both fractions are at least 1, a single run on the whole frame replaces all of
 * this.
 */
#include "engine/anomaly_detection/core/py/multi_fraction_rule_engine.hpp"

#include "common/py/container_casters.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/anomaly_detection/core/mining_pipeline.hpp"
#include "engine/anomaly_detection/core/py/platform_records.hpp"
#include "engine/anomaly_detection/core/py/rule_engine.hpp"
#include "engine/anomaly_detection/core/py/rules_helpers.hpp"
#include "engine/anomaly_detection/interpreters/py/rule_interpreter.hpp"

namespace pellar::engine::anomaly_detection::core::py {

using namespace nb::literals;

MultiFractionRuleEngine::MultiFractionRuleEngine(nb::object dataframe_, std::string algorithm_name_,
                                                 double min_fitness_, std::int64_t population_size_,
                                                 std::int64_t max_iters_, std::int64_t random_seed_, double frac_rows_,
                                                 double frac_columns_, std::int64_t n_runs_,
                                                 std::int64_t debug_decimal_places_, nb::object extra_algorithm_params,
                                                 nb::object metrics_, nb::object metrics_mode_)
    : dataframe(std::move(dataframe_)),
      algorithm_name(std::move(algorithm_name_)),
      min_fitness(min_fitness_),
      population_size(population_size_),
      max_iters(max_iters_),
      random_seed(random_seed_),
      frac_rows(frac_rows_),
      frac_columns(frac_columns_),
      n_runs(n_runs_),
      debug_decimal_places(debug_decimal_places_),
      metrics(std::move(metrics_)),
      metrics_mode(std::move(metrics_mode_)) {
  algorithm_params["population_size"] = population_size;
  algorithm_params["max_iters"] = max_iters;
  // Merged last, so an extra parameter replaces a default of the same key in the dict, while the
  // `population_size` and `max_iters` members keep the constructor's values.
  if (common::py::truth(extra_algorithm_params)) algorithm_params.attr("update")(extra_algorithm_params);
  logger = common::py::cached_module("logging").attr("getLogger")(kWrapperClassesModule);
}

// Rows are drawn before columns from the same generator, so swapping the two draws would change
// the sample that a seed gives.
nb::object MultiFractionRuleEngine::sample_dataframe(nb::handle rng) const {
  // Distinct positions of 0..population-1 in the order the generator draws them.
  auto draw = [&](std::int64_t population, std::int64_t count) {
    return rng.attr("choice")(population, "size"_a = count, "replace"_a = false).attr("tolist")();
  };
  const auto rows = static_cast<std::int64_t>(nb::len(dataframe));
  // The product is truncated, then raised to at least one: 10 rows at 0.25 give 2, and at 0.05
  // they give 1 instead of 0.
  const auto wanted_rows = std::max<std::int64_t>(1, static_cast<std::int64_t>(frac_rows * static_cast<double>(rows)));
  nb::object sample = dataframe.attr("iloc")[draw(rows, wanted_rows)];
  const auto columns = static_cast<std::int64_t>(nb::len(nb::object(sample.attr("columns"))));
  const auto wanted_columns =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(frac_columns * static_cast<double>(columns)));
  // When all columns are wanted nothing is drawn, and they keep their original order.
  if (wanted_columns < columns) {
    nb::object locate = sample.attr("iloc");
    // The Python form is `iloc[:, positions]`, which selects by position whatever the column
    // labels are.
    sample = locate[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), draw(columns, wanted_columns))];
  }
  return sample;
}

nb::object MultiFractionRuleEngine::run_engine(nb::object frame, std::int64_t seed, bool smart_adjustment,
                                               bool debugging, double min_support_threshold,
                                               double min_confidence_threshold, nb::object top_k,
                                               nb::kwargs kwargs) const {
  RuleEngine engine(std::move(frame), algorithm_name, metrics, metrics_mode, false, nb::float_(0.01), nb::float_(0.9),
                    algorithm_params, nb::float_(0.0), nb::float_(min_fitness), debug_decimal_places, population_size,
                    max_iters, seed, nb::none(), nb::none());
  // The engine becomes a Python object so that its method can be called with keyword arguments.
  nb::object handle = nb::cast(std::move(engine));
  nb::dict arguments = common::py::as_dict(kwargs);
  // These are written after the caller's kwargs, so they win over equal keys there.
  arguments["smart_adjustment"] = smart_adjustment;
  arguments["debugging"] = debugging;
  arguments["min_support_threshold"] = min_support_threshold;
  arguments["min_confidence_threshold"] = min_confidence_threshold;
  arguments["top_k"] = top_k;
  return handle.attr("generate_expectations")(**arguments);
}

nb::list MultiFractionRuleEngine::run_single(std::int64_t run_idx, bool smart_adjustment, double min_support_threshold,
                                             double min_confidence_threshold, nb::object top_k,
                                             nb::kwargs kwargs) const {
  // One seed drives both the sampling and the search: with `random_seed` 42, run 3 uses 45 and can
  // be repeated alone.
  const std::int64_t seed = random_seed + run_idx;
  nb::object rng = common::py::cached_module("numpy").attr("random").attr("default_rng")(seed);
  // Debugging is always on here, because the rules are read from the third element of the tuple it
  // returns.
  nb::object result = run_engine(sample_dataframe(rng), seed, smart_adjustment, true, min_support_threshold,
                                 min_confidence_threshold, top_k, kwargs);
  if (!nb::isinstance<nb::tuple>(result) || nb::len(result) != 3) {
    // The 300 seconds only fill in the message when the caller gave no threshold; nothing is timed
    // here.
    nb::object threshold = kwargs.contains("time_threshold") ? nb::object(kwargs["time_threshold"]) : nb::float_(300.0);
    throw nb::value_error(("Sampled run " + std::to_string(run_idx) +
                           " ended early: its estimated run time exceeds the time threshold of " +
                           nb::cast<std::string>(common::py::as_str(threshold)) + " seconds.")
                              .c_str());
  }
  return common::py::as_list(result[2]);
}

nb::object MultiFractionRuleEngine::generate_aggregated_expectations(bool smart_adjustment, bool debugging,
                                                                     double min_support_threshold,
                                                                     double min_confidence_threshold,
                                                                     std::optional<std::int64_t> top_k,
                                                                     nb::kwargs kwargs) {
  if (frac_rows >= 1.0 && frac_columns >= 1.0) {
    return run_engine(dataframe, random_seed, smart_adjustment, debugging, min_support_threshold,
                      min_confidence_threshold, nb::cast(top_k), kwargs);
  }
  // Checked after the whole-frame case, which does not use `n_runs`.
  if (n_runs < 1) throw nb::value_error("max_workers must be greater than 0");
  const auto runs = static_cast<std::size_t>(n_runs);
  const std::size_t hardware = common::usable_threads();
  const std::size_t workers = std::min(runs, hardware);
  // Sized before any thread starts, so workers write to separate elements and no vector is resized
  // under them.
  std::vector<nb::list> results(runs);
  std::vector<std::exception_ptr> errors(runs);
  // A Python error keeps only its exception: its traceback belongs to the worker's thread state,
  // which ends with the worker.
  std::vector<nb::object> python_errors(runs);
  {
    // Each worker takes the interpreter lock for a run's frame work; mining inside the run
    // releases it, so the runs' searches proceed side by side.
    nb::gil_scoped_release release;
    std::vector<std::thread> threads;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      // The shared counter hands out each index once, so a worker that finishes early simply takes
      // the next run.
      for (std::size_t run = next++; run < runs; run = next++) {
        // Taken outside the try block so that the handlers, which also touch Python objects, still
        // hold the lock. It is given up at the end of each run.
        nb::gil_scoped_acquire acquire;
        try {
          results[run] = run_single(static_cast<std::int64_t>(run), smart_adjustment, min_support_threshold,
                                    min_confidence_threshold, nb::cast(top_k), kwargs);
        } catch (nb::python_error& error) {
          // Puts the error back into the interpreter so that PyErr_Fetch can hand over its parts
          // as owned references.
          error.restore();
          PyObject* type = nullptr;
          PyObject* value = nullptr;
          PyObject* trace = nullptr;
          PyErr_Fetch(&type, &value, &trace);
          // Makes sure the value is an exception instance, which setting its traceback below
          // requires.
          PyErr_NormalizeException(&type, &value, &trace);
          Py_XDECREF(type);
          Py_XDECREF(trace);
          PyException_SetTraceback(value, Py_None);
          python_errors[run] = nb::steal(value);
        } catch (...) {
          // An exception leaving a thread's function would end the process, so it is stored for
          // the calling thread.
          errors[run] = std::current_exception();
        }
      }
    };
    // A worker that cannot be started leaves its runs to the others (or to this thread).
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        const common::SignalsKeptFromNewThreads kept;
        threads.emplace_back(work);
      } catch (...) {  // no thread to be had: a limit, or no memory for its state
        break;
      }
    }
    // The interpreter lock is still released here, and `work` takes it for itself as it does on a
    // worker.
    if (threads.empty()) work();
    // Joining must happen while the lock is released: the workers need it to finish, and holding
    // it here would deadlock.
    for (std::thread& thread : threads) thread.join();
  }
  // Errors are looked at once all runs have ended and in run order, so the failed run with the
  // lowest index is reported, not the first to fail.
  for (std::size_t run = 0; run < runs; ++run) {
    if (python_errors[run].is_valid()) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(python_errors[run].ptr())), python_errors[run].ptr());
      throw nb::python_error();
    }
    if (errors[run]) std::rethrow_exception(errors[run]);
  }
  nb::list all_rules;
  for (const nb::list& rules : results) {
    for (nb::handle rule : rules) all_rules.append(rule);
  }
  // Consolidation sees the pooled rules before the support and confidence floors are applied.
  const nb::list consolidated = consolidate_broader_rules(all_rules);
  // Scores are kept parallel to `consolidated`, so a selected position indexes both.
  std::vector<RuleScore> scores;
  for (nb::handle rule : consolidated) {
    scores.push_back({nb::cast<double>(rule.attr("support")), nb::cast<double>(rule.attr("confidence")),
                      nb::cast<double>(rule.attr("fitness"))});
  }
  nb::list filtered;
  for (std::size_t position : select_best_rules(scores, min_support_threshold, min_confidence_threshold, top_k)) {
    filtered.append(consolidated[position]);
  }
  const interpreters::py::RuleInterpreter interpreter;
  nb::list expectations = interpreter.interpret(filtered, min_support_threshold, min_fitness);
  // The debugging result holds the pooled rules as they were before consolidation, next to the
  // selected ones.
  if (debugging) return nb::make_tuple(expectations, all_rules, filtered);
  return expectations;
}

// Reports the Python references held here to the garbage collector. A new Python member belongs
// both here and in `clear`, or cycles through it cannot be collected.
int MultiFractionRuleEngine::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, dataframe, algorithm_params, metrics, metrics_mode, logger);
}

void MultiFractionRuleEngine::clear() {
  // Members are set to None instead of null, so they remain valid objects after clearing.
  dataframe = metrics = metrics_mode = logger = nb::none();
  algorithm_params = nb::dict();
}

}  // namespace pellar::engine::anomaly_detection::core::py
