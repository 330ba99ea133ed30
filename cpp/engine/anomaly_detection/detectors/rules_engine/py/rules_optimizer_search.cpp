/*
 * Finds mining parameters for a frame by letting two trained forests score a table of candidate
 * settings and picking one whose predicted time is under a limit. recommend_parameters drives
 * this: it scores candidates for the full frame first, then falls back to a grid of row and column
 * fractions when none is quick enough. Both models must be fitted or loaded beforehand, while
 * empty bounds are derived on demand. The main steps are looked up through the Python object, so a
 * subclass can replace them.
 */
#include "common/py/container_casters.hpp"

#include <cmath>

#include "common/pcg64.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "engine/anomaly_detection/detectors/rules_engine/py/rules_optimizer.hpp"
#include "common/py/text_codec.hpp"
#include "engine/anomaly_detection/detectors/candidate_grid.hpp"
#include "engine/anomaly_detection/detectors/py/frame_columns.hpp"

namespace pellar::engine::anomaly_detection::detectors::rules_engine::py {
namespace {

using namespace nb::literals;

// Limit on a candidate's predicted time in both phases. The log messages spell it out as "<3", so
// they have to change with it.
constexpr double kTimeLimit = 3.0;
// Used for rows and columns alike, so phase B covers 10 * 10 = 100 fraction pairs.
constexpr int kFractions = 10;

// The function-local static delays construction until the first call instead of running it while
// the library loads.
const common::py::Logger& log() {
  static const common::py::Logger logger(kRulesOptimizerModule);
  return logger;
}

using common::py::text_of;

using detectors::py::frame_shape;

// Keeps the dict's order, which later becomes the column order of the candidate table. Each range
// may be any Python sequence, with the lower index passed first.
std::vector<ParameterBound> bounds_of(nb::handle param_bounds) {
  std::vector<ParameterBound> bounds;
  for (auto [name, range] : nb::borrow<nb::dict>(param_bounds)) {
    nb::tuple pair = nb::tuple(range);
    bounds.push_back({text_of(name), nb::cast<double>(common::py::as_float(pair[0])),
                      nb::cast<double>(common::py::as_float(pair[1]))});
  }
  return bounds;
}

// The candidates as a table: one column per parameter (whole numbers as int64), then the
// two counts.
nb::object grid_table(const std::vector<ParameterBound>& bounds, const CandidateGrid& grid) {
  // grid.parameters[i] is paired with bounds[i] by position, so the grid must have been built from
  // this same bounds vector.
  nb::module_ np = common::py::cached_module("numpy");
  nb::dict table;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    table[bounds[i].name.c_str()] = np.attr("asarray")(
        nb::cast(grid.parameters[i]), "dtype"_a = is_whole_parameter(bounds[i].name) ? "int64" : "float64");
  }
  table["num_samples"] = np.attr("asarray")(nb::cast(grid.num_samples), "dtype"_a = "float64");
  table["num_features"] = np.attr("asarray")(nb::cast(grid.num_features), "dtype"_a = "float64");
  return common::py::cached_module("pandas").attr("DataFrame")(table);
}

// Renumbers the rows from 0, as the joined tables would otherwise repeat their index labels.
// pandas raises an error when the list is empty.
nb::object joined(const nb::list& tables) {
  return common::py::cached_module("pandas").attr("concat")(tables, "ignore_index"_a = true);
}

// The chosen row as a recommendation record.
nb::dict record_of(nb::handle scored, std::int64_t position) {
  nb::dict record;
  for (nb::handle column : scored.attr("columns")) {
    // Reads by position, not by index label, to match the position that choose returns. The item()
    // call below turns a numpy scalar into a plain Python number.
    nb::object value = scored[column].attr("iat")[nb::int_(position)];
    if (nb::hasattr(value, "item")) value = value.attr("item")();
    std::string name = text_of(column);
    // The int conversion is decided by name, so lam and mu stay integers while the counts and
    // predictions in the row become floats.
    record[column] =
        name == "lam" || name == "mu" ? nb::object(common::py::as_int(value)) : nb::object(common::py::as_float(value));
  }
  return record;
}

// Returns a row position in the scored table; callers take a negative result to mean that no row
// is under the limit.
std::int64_t choose(nb::handle scored) {
  std::vector<double> predicted = nb::cast<std::vector<double>>(scored["_predicted_time"].attr("tolist")());
  return fastest_below(predicted, kTimeLimit);
}

}  // namespace

nb::object RulesEngineParamOptimizer::build_param_grid_for_pair(nb::handle data, double row_frac, double col_frac,
                                                                std::int64_t n_candidates) const {
  auto [rows, columns] = frame_shape(data);
  // Seeding a new generator in each call makes the result repeatable for the same arguments and
  // random_state.
  common::Pcg64 generator(static_cast<std::uint64_t>(random_state));
  const std::vector<ParameterBound> bounds = bounds_of(param_bounds);
  return grid_table(bounds, pair_grid(generator, bounds, rows, columns, row_frac, col_frac, n_candidates));
}

nb::object RulesEngineParamOptimizer::build_param_grid(nb::handle data, nb::handle row_fracs, nb::handle col_fracs,
                                                       std::int64_t n_candidates) const {
  auto [rows, columns] = frame_shape(data);
  std::vector<ParameterBound> bounds = bounds_of(param_bounds);
  common::Pcg64 generator(static_cast<std::uint64_t>(random_state));
  nb::list tables;
  for (nb::handle row_frac : row_fracs) {
    // col_fracs is walked again for each row fraction, so it must be a reusable sequence; a
    // one-shot Python generator would be exhausted after the first row. Two row and three column
    // fractions give six tables.
    for (nb::handle col_frac : col_fracs) {
      tables.append(grid_table(
          bounds, pair_grid(generator, bounds, rows, columns, nb::cast<double>(common::py::as_float(row_frac)),
                            nb::cast<double>(common::py::as_float(col_frac)), n_candidates)));
    }
  }
  return joined(tables);
}

// Scores the whole grid with both models and drops no row. The result is two separate copies of
// the scored table, of which recommend_parameters reads the second.
nb::tuple RulesEngineParamOptimizer::pareto_optimization(nb::handle param_grid) const {
  if (rf_time_model.is_none() || rf_expectations_model.is_none()) {
    PyErr_SetString(PyExc_RuntimeError, "[ERROR] Regressors not fitted or loaded.");
    throw nb::python_error();
  }
  nb::module_ pd = common::py::cached_module("pandas");
  auto predicted = [&](nb::handle model, const nb::dict& results) {
    nb::object table = param_grid.attr("copy")();
    nb::object text_columns = pellar::core::datasets::py::text_and_category_columns(table).attr("columns");
    // One-hot encoding names its columns after column and value, so a text column "mode" holding
    // "fast" yields "mode_fast".
    if (nb::len(text_columns) > 0) table = pd.attr("get_dummies")(table, "columns"_a = nb::list(text_columns));
    nb::object features = nb::getattr(model, "feature_names_in_", nb::none());
    if (features.is_none()) features = results["feature_importances"]["Feature"];
    // Brings the table to the model's own feature list and order: absent features are filled with
    // 0 and columns unknown to the model are dropped. Each model gets its own table because their
    // features may differ.
    table = table.attr("reindex")("columns"_a = nb::list(features), "fill_value"_a = 0);
    return model.attr("predict")(table);
  };
  nb::object time = predicted(rf_time_model, time_model_results);
  nb::object expectations = predicted(rf_expectations_model, expectations_model_results);
  nb::object scored = param_grid.attr("copy")();
  scored["_predicted_time"] = time;
  scored["_predicted_expectations"] = expectations;
  nb::object second = scored.attr("copy")();
  log().info("[INFO] Pareto => returning " + std::to_string(nb::len(scored)) + " combos (unfiltered).");
  return nb::make_tuple(scored, second);
}

nb::dict RulesEngineParamOptimizer::recommend_parameters(nb::handle self, nb::handle data,
                                                         std::int64_t n_candidates_phase_a,
                                                         std::int64_t total_candidates_phase_b) {
  if (rf_time_model.is_none() || rf_expectations_model.is_none()) {
    PyErr_SetString(PyExc_RuntimeError,
                    "[ERROR] Regressors not fitted or loaded. Call fit_all_models or load_models first.");
    throw nb::python_error();
  }
  auto [rows, columns] = frame_shape(data);
  // Besides having nothing to mine, an empty frame would make the fraction divisions at the end
  // divide by zero.
  if (rows == 0 || columns == 0) throw nb::value_error("[ERROR] Provided data is empty => cannot propose hyperparams.");
  // Must come before any grid is built, since both phases read param_bounds.
  if (nb::len(param_bounds) == 0) self.attr("derive_param_bounds_from_csv")();

  log().info("[PHASE A] => row=1.0, col=1.0 => generating combos.");
  // The same one-element list serves as row and column fractions, giving a single full-size pair
  // with n_candidates_phase_a candidates.
  nb::list one;
  one.append(1.0);
  nb::object grid = self.attr("_build_param_grid")(data, one, one, n_candidates_phase_a);
  nb::object scored = nb::tuple(self.attr("_pareto_optimization")(grid))[1];
  std::int64_t chosen = choose(scored);
  if (chosen >= 0) {
    nb::dict record = record_of(scored, chosen);
    record["frac_rows"] = 1.0;
    record["frac_columns"] = 1.0;
    log().info("[PHASE A] => Found a param set <3 => returning.");
    return record;
  }
  log().warning("[PHASE A] => no combos <3 => going to Phase B: virtual second-order");

  const std::vector<double> fractions = descending_fractions(kFractions);
  const std::int64_t pairs = kFractions * kFractions;
  // Integer division spreads the budget: 5000 gives 50 per pair and 250 gives 2. A budget below
  // 100 is raised to 1 per pair, so 100 candidates are still built.
  const std::int64_t per_pair = std::max<std::int64_t>(1, total_candidates_phase_b / pairs);
  log().info("[PHASE B] => Generating up to " + std::to_string(total_candidates_phase_b) + " combos total (" +
             std::to_string(per_pair) + " combos per fraction pair).");
  nb::object all;
  // The test is for the exact type, so the native one-call route is skipped for any subclass, even
  // one that overrides nothing.
  if (self.type().is(nb::type<RulesEngineParamOptimizer>())) {
    const std::vector<ParameterBound> bounds = bounds_of(param_bounds);
    all = grid_table(bounds,
                     pairs_grid(bounds, static_cast<std::uint64_t>(random_state), rows, columns, fractions, per_pair));
  } else {
    // A subclass may build its pair tables its own way.
    nb::list tables;
    nb::object for_pair = self.attr("_build_param_grid_for_pair");
    for (double row_frac : fractions) {
      for (double col_frac : fractions) tables.append(for_pair(data, row_frac, col_frac, per_pair));
    }
    all = joined(tables);
  }
  const auto [grid_rows, grid_columns] = frame_shape(all);
  log().info("[PHASE B] => built param grid with shape=(" + std::to_string(grid_rows) + ", " +
             std::to_string(grid_columns) + ") for fraction-based approach.");
  scored = nb::tuple(self.attr("_pareto_optimization")(all))[1];
  chosen = choose(scored);
  const bool within_budget = chosen >= 0;
  if (!within_budget) {
    // No setting is predicted to finish in time: the fastest predicted one is recommended, so
    // that the run still mines rules, with a warning that it may take longer.
    const std::vector<double> predicted = nb::cast<std::vector<double>>(scored["_predicted_time"].attr("tolist")());
    chosen = fastest_predicted(predicted);
    // Callers must be ready for an empty dict, returned when not even a fastest prediction can be
    // picked.
    if (chosen < 0) {
      log().warning("[PHASE B] => no combos <" + text_of(nb::repr(nb::float_(time_threshold))) +
                    " and no predicted time => returning empty.");
      return nb::dict();
    }
    log().warning("[PHASE B] => no combos <" + text_of(nb::repr(nb::float_(time_threshold))) +
                  " => recommending the fastest predicted combo (" +
                  text_of(nb::repr(nb::float_(predicted[static_cast<std::size_t>(chosen)]))) + " s).");
  }
  nb::dict record = record_of(scored, chosen);
  nb::object round = common::py::cached_module("builtins").attr("round");
  // The grid table carries counts but not the fractions that produced them, so the fractions are
  // recomputed from the frame's shape: 250 samples of 1200 rows give 0.208.
  record["frac_rows"] = round(nb::float_(nb::cast<double>(record["num_samples"]) / static_cast<double>(rows)), 3);
  record["frac_columns"] =
      round(nb::float_(nb::cast<double>(record["num_features"]) / static_cast<double>(columns)), 3);
  if (within_budget) log().info("[PHASE B] => Found fraction-based solution <3 => returning.");
  return record;
}

}  // namespace pellar::engine::anomaly_detection::detectors::rules_engine::py
