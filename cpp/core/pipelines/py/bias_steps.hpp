#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The steps that measure the segments a labelling step left in the store: the model per
// segment, the profile of every feature per segment, and the protected statistics with
// their issues, tables and summary. Configuration lives in the instance dictionary.

class FitSegmentStep : public Step {
 public:
  static void init(nb::handle self, nb::object model, nb::object fit_metrics, nb::object bias_metric,
                   nb::object train_model_segment);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class ProfilerStep : public Step {
 public:
  static void init(nb::handle self, nb::object descriptive_metric, nb::object index_threshold,
                   nb::object limited_features_threshold, nb::object group_threshold);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class ProtectedStatsStep : public Step {
 public:
  static void init(nb::handle self, nb::object low_priv_sample_threshold, nb::object low_unpriv_sample_threshold,
                   nb::object priv_skew_threshold, nb::object unpriv_skew_threshold,
                   nb::object limited_features_threshold, nb::object correlation_threshold, nb::object proxy_threshold,
                   nb::object group_threshold, nb::object continuous_continuous_measure,
                   nb::object categorical_categorical_measure, nb::object binary_continuous_measure,
                   nb::object categorical_continuous_measure);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

/// The debias run's KPIs: issue counts, false-negative rates and their decrease.
class DebiasPipelineKPIsStep : public Step {
 public:
  static void init(nb::handle self);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

/// The masks of `segment_masks` that fit a split of `rows` rows, in the mapping's order; a
/// mask of another length (a segment of an earlier dataset) is skipped with a warning.
nb::list current_segment_labels(nb::handle segment_masks, std::int64_t rows, nb::handle log);

/// The held `true_pos_rate`, `accuracy` and `equal_opportunity` metrics.
nb::object builtin_metric(const char* name);

}  // namespace pellar::core::pipelines::py
