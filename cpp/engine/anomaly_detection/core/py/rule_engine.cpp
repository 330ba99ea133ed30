/*
 * Holds the settings of a rule-mining run and supplies the frame preparation and rule clean-up
 * around it. The constructor settles the metric weights and the strategy parameters.
 * remap_categorical_columns turns integer columns with few distinct values into text and stores
 * the way back in cat_col_mappings, which remap_rules reads, so the two must run in that order on
 * the same engine. The free functions at the end work on a Dataset's native table to drop
 * conditions that hold on every row and to measure the shortened rule again.
 */
#include "engine/anomaly_detection/core/py/rule_engine.hpp"

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "engine/anomaly_detection/core/metric_presets.hpp"
#include "engine/anomaly_detection/core/mined_rule.hpp"
#include "engine/anomaly_detection/core/mining_pipeline.hpp"
#include "engine/anomaly_detection/core/py/platform_records.hpp"
#include "engine/anomaly_detection/core/run_time_model.hpp"

namespace pellar::engine::anomaly_detection::core::py {

using namespace nb::literals;

namespace {

nb::dict weights_of(const std::vector<std::pair<std::string, double>>& weights) {
  nb::dict out;
  for (const auto& [name, weight] : weights) out[name.c_str()] = weight;
  return out;
}

// The 0 stands in for a missing key only. A key that is present with None keeps its None, which
// then goes to the conversion.
double number_or_zero(nb::handle params, const char* key) {
  nb::object value = params.attr("get")(key, 0);
  return nb::cast<double>(common::py::as_float(value));
}

}  // namespace

// A new dictionary is built on each call, so a caller that edits the result does not alter the
// native presets.
nb::dict metric_presets() {
  nb::dict presets;
  for (const MetricPreset& preset : core::metric_presets()) presets[preset.name.c_str()] = weights_of(preset.weights);
  return presets;
}

// The coefficients are empty until predict_execution_time first runs. Reading one earlier raises
// AttributeError, as Python does for an attribute that was never assigned.
double present_coefficient(const std::optional<double>& value, const char* name) {
  if (!value) throw nb::attribute_error(("'RuleEngine' object has no attribute '" + std::string(name) + "'").c_str());
  return *value;
}

RuleEngine::RuleEngine(nb::object dataframe_, std::string algorithm_name_, nb::object metrics_,
                       nb::object metrics_mode_, bool allow_exceptions_, nb::object exception_support_threshold_,
                       nb::object exception_conf_threshold_, nb::object algorithm_params_, nb::object min_support_,
                       nb::object min_fitness_, std::int64_t decimal_places_, std::int64_t population_size,
                       std::int64_t max_iters_, std::int64_t random_seed_, nb::object estimated_time_,
                       nb::object optimizer_)
    : dataframe(std::move(dataframe_)),
      algorithm_name(std::move(algorithm_name_)),
      min_support(std::move(min_support_)),
      min_fitness(std::move(min_fitness_)),
      decimal_places(decimal_places_),
      random_seed(random_seed_),
      population(population_size),
      max_iters(max_iters_),
      estimated_time(std::move(estimated_time_)),
      optimizer(std::move(optimizer_)),
      metrics_mode(std::move(metrics_mode_)),
      allow_exceptions(allow_exceptions_),
      exception_support_threshold(std::move(exception_support_threshold_)),
      exception_conf_threshold(std::move(exception_conf_threshold_)) {
  logger = common::py::cached_module("logging").attr("getLogger")(kWrapperClassesModule);
  // The mode wins over explicit weights; the fallback weights when neither is given.
  if (common::py::truth(metrics_mode)) {
    // A mode that is not a string skips the lookup and ends in the same ValueError as an unknown
    // name.
    const MetricPreset* found =
        nb::isinstance<nb::str>(metrics_mode) ? find_metric_preset(nb::cast<std::string>(metrics_mode)) : nullptr;
    if (found == nullptr) {
      throw nb::value_error(
          ("Unknown metrics_mode '" + nb::cast<std::string>(common::py::as_str(metrics_mode)) + "'").c_str());
    }
    metrics = weights_of(found->weights);
  } else if (common::py::truth(metrics_)) {
    metrics = common::py::as_dict(metrics_);
  } else {
    metrics = weights_of(fallback_metric_weights());
  }
  // Weights are scaled to sum to 1: {a: 1, b: 3} has the total 4 and becomes {a: 0.25, b: 0.75}.
  // The sum and the divisions run on Python objects, so any numeric type works. A total of zero,
  // as for all-zero weights, leaves them unscaled and avoids a division by zero.
  nb::object total = nb::int_(0);
  for (auto [name, weight] : metrics) total = total + nb::borrow(weight);
  if (nb::cast<double>(common::py::as_float(total)) > 0.0) {
    nb::dict normalised;
    for (auto [name, weight] : metrics) normalised[name] = nb::borrow(weight) / total;
    metrics = normalised;
  }
  // Given parameters replace the defaults as a whole and are not merged with them: {"mu": 5}
  // leaves no "lam" or "k" in the dictionary. An empty dictionary is falsy and therefore gets the
  // defaults.
  if (common::py::truth(algorithm_params_)) {
    algorithm_params = common::py::as_dict(algorithm_params_);
  } else {
    algorithm_params["population_size"] = population_size;
    algorithm_params["differential_weight"] = 0.5;
    algorithm_params["crossover_probability"] = 0.9;
    algorithm_params["max_iters"] = max_iters_;
    // The population size is stored twice, under its own name and as "lam", so a value of 10 sets
    // both to 10.
    algorithm_params["lam"] = population_size;
    algorithm_params["mu"] = 30;
    algorithm_params["k"] = 10;
    algorithm_params["c_r"] = 0.85;
    algorithm_params["c_a"] = 1.2;
  }
}

double RuleEngine::predict_execution_time(nb::handle params) {
  // The values are matched to the members of RunSettings by position. All of them are doubles, so
  // a swapped pair would still compile and only spoil the estimate.
  const RunSettings settings{number_or_zero(params, "num_samples"), number_or_zero(params, "mu"),
                             number_or_zero(params, "max_iters"),   number_or_zero(params, "num_features"),
                             number_or_zero(params, "lam"),         number_or_zero(params, "k"),
                             number_or_zero(params, "c_r"),         number_or_zero(params, "c_a")};
  // The coefficients are the engine's attributes from its first estimate on.
  const RunTimeCoefficients c;
  n_samples_coefficient = c.n_samples;
  population_size_coefficient = c.population_size;
  max_iters_coefficient = c.max_iters;
  num_features_coefficient = c.num_features;
  lam_coefficient = c.lam;
  k_coefficient = c.k;
  c_r_coefficient = c.c_r;
  c_a_coefficient = c.c_a;
  intercept = c.intercept;
  return predicted_run_seconds(settings, c);
}

nb::object RuleEngine::remap_categorical_columns(nb::handle df) {
  nb::object copy = df.attr("copy")();
  // Cleared before anything else, so mappings from an earlier frame cannot be applied to rules of
  // this one, even when this frame has no rows.
  cat_col_mappings.clear();
  const std::size_t rows = nb::len(df);
  // A frame without rows has no share of distinct values: nothing is remapped.
  if (rows == 0) return copy;
  std::size_t position = 0;
  for (nb::handle label : df.attr("columns")) {
    // The position advances before the checks that skip a column. Otherwise the later isetitem
    // would overwrite the wrong column.
    const std::size_t at = position++;
    nb::object column = df[label];
    const std::string dtype = nb::cast<std::string>(common::py::as_str(column.attr("dtype")));
    // The comparison is exact: unsigned types, int8 and pandas' nullable "Int64" with a capital
    // letter are passed over.
    if (dtype != "int16" && dtype != "int32" && dtype != "int64") continue;
    nb::object owner;
    const std::optional<pellar::core::datasets::TableColumn> values =
        pellar::core::datasets::py::number_column(column, owner);
    // The last argument is a share of the rows: for a frame of 10,000 rows, 0.001 comes to 10
    // distinct values.
    if (!values || !few_distinct_values(*values, static_cast<std::int64_t>(rows), 0.001)) continue;
    nb::object distinct = column.attr("unique")();
    nb::dict mapping;
    // The key is the text form and the value the original number, so "7" leads back to 7. tolist()
    // supplies plain Python ints, which is what the restored rules will hold.
    for (nb::handle value : distinct.attr("tolist")()) mapping[common::py::as_str(value)] = value;
    cat_col_mappings[label] = mapping;
    copy.attr("isetitem")(at, column.attr("astype")("string"));
  }
  return copy;
}

void RuleEngine::remap_rules(nb::handle rules_to_remap) {
  for (nb::handle rule : rules_to_remap) {
    for (const char* side : {"antecedent", "consequent"}) {
      for (nb::handle item : rule.attr(side)) {
        if (!nb::isinstance<Feature>(item)) continue;
        // A reference to the record that Python holds, so the assignment below changes the
        // caller's own rules and nothing needs to be returned.
        Feature& feature = nb::cast<Feature&>(item);
        if (feature.dtype != "cat" || !cat_col_mappings.contains(feature.name)) continue;
        nb::object mapping = cat_col_mappings[feature.name];
        // Each set of rules may pass through here once. After ["7"] has become [7], a second pass
        // would look up the number 7 among text keys and raise KeyError.
        nb::list restored;
        for (nb::handle category : feature.categories) {
          nb::object value = mapping[category];  // a KeyError for a category the table lacks
          restored.append(value);
        }
        feature.categories = restored;
      }
    }
  }
}

nb::object RuleEngine::auto_categorize(nb::handle df) {
  // Columns are replaced by position (labels may repeat), in place.
  nb::object locate = df.attr("iloc");
  const std::size_t count = nb::len(nb::object(df.attr("columns")));
  for (std::size_t at = 0; at < count; ++at) {
    nb::object column = locate[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), at)];
    // Texts of either kind (object cells or pandas' text type) become categories.
    if (pellar::core::datasets::py::plain_dtype_name(column.attr("dtype")) == "object") {
      df.attr("isetitem")(at, column.attr("astype")("category"));
    }
  }
  nb::object numeric = common::py::cached_module("pandas").attr("api").attr("types").attr("is_numeric_dtype");
  nb::object is_bool = common::py::cached_module("pandas").attr("api").attr("types").attr("is_bool_dtype");
  // A separate pass that fetches every column again, so those just made categorical are seen with
  // their new type and fail the numeric test. Booleans need their own test because pandas counts
  // them as numeric.
  for (std::size_t at = 0; at < count; ++at) {
    nb::object column = locate[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), at)];
    nb::object dtype = column.attr("dtype");
    if (!common::py::truth(numeric(dtype)) || common::py::truth(is_bool(dtype))) continue;
    // NumPy numbers are counted on their buffer, no further than a third value; other kinds by pandas.
    nb::object owner;
    const std::optional<pellar::core::datasets::TableColumn> values =
        pellar::core::datasets::py::numeric_table_column(column, owner);
    // Counting to 3 is enough to tell two values from more. The pandas route counts a missing
    // value as one of them, so a nullable column of 1, 1, NA has two.
    const std::int64_t distinct = values ? pellar::core::datasets::distinct_values_up_to(*values, 3)
                                         : nb::cast<std::int64_t>(column.attr("nunique")("dropna"_a = false));
    // A 0/1 flag becomes a category, while a constant column, with one value, stays numeric.
    if (distinct == 2) {
      df.attr("isetitem")(at, column.attr("astype")("category"));
    }
  }
  // This is the frame passed in, already changed, and not a copy. A caller that still needs the
  // original types has to copy it beforehand.
  return nb::borrow(df);
}

int RuleEngine::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, dataframe, min_support, min_fitness, estimated_time, optimizer, metrics_mode,
                               logger, exception_support_threshold, exception_conf_threshold, exception_rules, metrics,
                               algorithm_params, rules, expectations, cat_col_mappings);
}

void RuleEngine::clear() {
  dataframe = optimizer = rules = expectations = nb::none();
  exception_rules = nb::list();
  cat_col_mappings = nb::dict();
}

double estimate_coverage(nb::handle df) {
  // The problem of a new dataset holds no rule yet, so it covers nothing; reading the frame
  // still reports the columns that cannot be mined.
  const Dataset dataset(df);
  return 0.0;
}

nb::list filter_complete_coverage_attributes(nb::handle feature_list, nb::handle dataset) {
  const Dataset& data = nb::cast<const Dataset&>(dataset);
  nb::list kept;
  // A lone feature is kept without being counted, so a side with a single condition does not
  // become empty. With two or more, each is tested by itself, and if all of them hold on every row
  // the result is an empty list.
  const bool test = nb::len(feature_list) > 1;
  for (nb::handle item : feature_list) {
    const Feature& feature = nb::cast<const Feature&>(item);
    if (test) {
      const Condition condition = condition_of(data.mined, feature);
      // In a table of 100 rows, a condition that matches all 100 is dropped because it separates
      // nothing, while one that matches 99 stays.
      if (count_condition(*data.mined.table, condition) == data.mined.table->rows) continue;
    }
    // Works on a copy of the record, so the feature objects of the rule passed in keep their
    // fields.
    Feature copy = feature;
    if (nb::isinstance<nb::list>(copy.categories)) copy.categories = common::py::as_list(copy.categories);
    kept.append(nb::cast(std::move(copy)));
  }
  return kept;
}

// The rule is read through its attributes, while the items of both sides must be Feature records
// and `dataset` a Dataset. Dropping a condition that holds on every row does not change which rows
// a side matches. The fitness is carried over unchanged, and only the metrics are computed again.
nb::object simplify_rule(nb::handle dataset, nb::handle arule) {
  const Dataset& data = nb::cast<const Dataset&>(dataset);
  Rule simplified;
  simplified.antecedent = filter_complete_coverage_attributes(arule.attr("antecedent"), dataset);
  simplified.consequent = filter_complete_coverage_attributes(arule.attr("consequent"), dataset);
  simplified.fitness = nb::cast<double>(arule.attr("fitness"));
  // The native rule is built from the filtered sides, so the metrics describe the rule that is
  // returned and not the one passed in.
  MinedRule native;
  for (nb::handle item : simplified.antecedent)
    native.antecedent.push_back(condition_of(data.mined, nb::cast<const Feature&>(item)));
  for (nb::handle item : simplified.consequent)
    native.consequent.push_back(condition_of(data.mined, nb::cast<const Feature&>(item)));
  set_metrics(*data.mined.table, native, count_rule(*data.mined.table, native), data.mined.table->rows);
  copy_metrics(native, simplified);
  return nb::cast(std::move(simplified));
}

}  // namespace pellar::engine::anomaly_detection::core::py
