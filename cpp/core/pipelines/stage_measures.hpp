#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/datasets/kind_lists.hpp"
#include "core/pipelines/bias_statistics.hpp"

namespace pellar::core::pipelines {

// The measures of the protected statistics' proxy and correlation stages: which of the step's
// four measures a feature is measured with when the store names none, and the values of the
// built-in ones over each segment's rows, taken natively in parallel.

/// The step's four measures, by the kinds of variable they relate.
enum class StatsMeasure { kContinuousContinuous, kCategoricalCategorical, kBinaryContinuous, kCategoricalContinuous };

/// The proxy stage's measure of a feature against the protected values.
StatsMeasure default_proxy_measure(bool continuous_feature, bool binary_protected);

/// The correlation stage's measure of a feature against the target.
StatsMeasure default_correlation_measure(bool continuous_feature, bool categorical_feature, bool target_categorical,
                                         bool binary_target);

// How a stage takes a feature is the datasets' measured kind of it.
using datasets::stage_feature_kind;
using datasets::StageFeatureKind;

/// Whether a stage keeps the measure the store names for a feature (`named`: which built-in
/// it is, if any): a date-time feature's categorical built-in is set aside for the measure its
/// kind picks.
bool keeps_named_measure(bool date_time, std::optional<BuiltinMeasure> named);

/// A feature's built-in measure in a stage, and whether the feature is its first variable.
struct NativeStageMeasure {
  BuiltinMeasure measure = BuiltinMeasure::kPearsons;
  bool feature_first = false;
};

/// A stage's values [segment][feature] where the feature's measure is built in and answers
/// its variables (`native[feature]` set), NaN elsewhere, for the caller to fill.
struct StageValues {
  std::vector<std::vector<double>> values;
  std::vector<char> native;
};

/// The built-in measures of `features` (by position; none for a measure of the user's)
/// against `other` over the rows `rows[segment]`, less the rows where a variable marked
/// `missing_left_out` (the feature, `other`, or both) holds no value; `order` numbers the
/// categories of a coded variable (see `segment_measure`).
StageValues native_stage_values(std::span<const MeasureVariable> features,
                                std::span<const std::optional<NativeStageMeasure>> measures,
                                const MeasureVariable& other, const std::vector<std::vector<std::int64_t>>& rows,
                                CategoryOrder order = CategoryOrder::kFirstAppearance);

}  // namespace pellar::core::pipelines
