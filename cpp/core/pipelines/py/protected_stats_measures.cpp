/*
 * Picks the measure for each feature in the proxy and correlation stages, then computes its value
 * for every segment. `stage_measures` prefers a measure named in the measure dictionary and falls
 * back to the step's defaults by the kinds of the variables. Its `MeasureCall` entries go to
 * `stage_values`, which tries the native kernels first and calls the measure in Python for
 * whatever they leave unanswered. Results are indexed by segment, then feature.
 */
#include <optional>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/stage_measures.hpp"
#include "core/pipelines/py/protected_stats_internal.hpp"

namespace pellar::core::pipelines::py {

namespace {

bool listed(nb::handle container, nb::handle name) {
  return !container.is_none() && common::py::sequence_contains(container, name);
}

// The measure the store's measure_dict names for the feature in `stage`, if any.
nb::object chosen_measure(nb::handle measure_dict, const char* stage, nb::handle feature) {
  // An invalid object, not None, means that no measure was named; callers test it with
  // `is_valid()`. A dictionary without the stage raises here instead of counting as no choice.
  if (measure_dict.is_none()) return nb::object();
  nb::object chosen = measure_dict[stage];
  if (!common::py::sequence_contains(chosen, feature)) return nb::object();
  return chosen[feature];
}

}  // namespace

StageMeasures stage_measures(const StatsMeasureSettings& settings, const BiasSplit& split) {
  const BiasDataset dataset(split.dataset());
  nb::object continuous = dataset.continuous_features();
  nb::object categorical = dataset.categorical_features();
  // The distinct present values, as pandas counts them.
  auto distinct = [](nb::handle values) { return calculation_handlers::py::coded_sample(values).count; };
  // A protected column with one distinct value still counts as binary, while the target must have
  // exactly two. The target's values are counted only when it is categorical.
  const bool binary_protected = distinct(dataset.protected_values(Split::kTraining)) <= 2;
  const bool target_categorical = dataset.target_categorical();
  const bool binary_target = target_categorical && distinct(dataset.target()) == 2;
  StageMeasures out;
  out.proxy.resize(split.feature_count());
  out.correlation.resize(split.feature_count());
  for (std::size_t f = 0; f < split.feature_count(); ++f) {
    nb::object feature = split.feature_names()[f];
    const bool date_time = split.date_time(f);
    const StageFeatureKind kind =
        stage_feature_kind(listed(continuous, feature), listed(categorical, feature), date_time);
    auto named = [&](const char* stage) {
      nb::object measure = chosen_measure(settings.measure_dict, stage, feature);
      // A named measure that does not suit a date feature is dropped here, and the feature then
      // gets the default as if none had been named.
      if (measure.is_valid() && !keeps_named_measure(date_time, builtin_measure(measure))) return nb::object();
      return measure;
    };
    MeasureCall& proxy = out.proxy[f];
    proxy.measure = named("proxy");
    if (!proxy.measure.is_valid())
      proxy.measure = settings.of(default_proxy_measure(kind.continuous, binary_protected));
    MeasureCall& correlation = out.correlation[f];
    correlation.measure = named("correlation");
    if (!correlation.measure.is_valid()) {
      correlation.measure = settings.of(
          default_correlation_measure(kind.continuous, kind.categorical, target_categorical, binary_target));
    }
    // Runs after both measures are settled, so a built-in one is recognised whether it was named
    // or came from the defaults.
    for (MeasureCall* call : {&proxy, &correlation}) {
      call->feature_first = kind.categorical;
      call->builtin = builtin_measure(call->measure);
    }
  }
  return out;
}

std::vector<std::vector<double>> stage_values(BiasSplit& split, const std::vector<MeasureCall>& calls,
                                              const SplitVariable& other,
                                              const std::vector<std::vector<std::int64_t>>& rows, CategoryOrder order) {
  const std::size_t features = calls.size();
  std::vector<MeasureVariable> variables(features);
  std::vector<std::optional<NativeStageMeasure>> builtin(features);
  for (std::size_t f = 0; f < features; ++f) {
    // A feature without a built-in measure keeps an empty slot, so positions still match across
    // `variables`, `builtin` and `calls`.
    if (!calls[f].builtin) continue;
    // Codes are prepared before the variable is taken, and while the interpreter lock is still
    // held.
    if (calls[f].feature_first) split.ensure_codes(f);
    variables[f] = split.measured_variable(f);
    builtin[f] = NativeStageMeasure{*calls[f].builtin, calls[f].feature_first};
  }
  StageValues stage;
  {
    nb::gil_scoped_release release;
    stage = native_stage_values(variables, builtin, other.view(), rows, order);
  }
  std::vector<std::vector<double>>& values = stage.values;
  const std::vector<char>& native = stage.native;
  // A measure the user gave (or one the native kernels cannot answer) is called on the values.
  for (std::size_t f = 0; f < features; ++f) {
    // Zero covers both a measure that is not built in and a built-in one the kernels declined, so
    // each feature is answered exactly once.
    if (native[f] != 0) continue;
    for (std::size_t s = 0; s < rows.size(); ++s) {
      nb::object picked = positions_array(rows[s]);
      nb::object feature_values = split.feature_values(f, rows[s]);
      nb::object other_values = other.values[picked];
      // Argument order matters for measures that are not symmetric: a categorical feature goes
      // first as x, any other feature goes second. The measure must return an object with a
      // `value` that converts to float.
      nb::object result = calls[f].feature_first ? calls[f].measure(feature_values, other_values)
                                                 : calls[f].measure(other_values, feature_values);
      values[s][f] = nb::cast<double>(nb::float_(result.attr("value")));
    }
  }
  return values;
}

}  // namespace pellar::core::pipelines::py
