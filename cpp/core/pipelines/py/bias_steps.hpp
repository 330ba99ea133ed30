#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The steps that measure the segments a labelling step left in the store: the model per
// segment, the profile of every feature per segment, and the protected statistics with
// their issues, tables and summary. Their configuration is kept in members named after the
// constructors' arguments.

class FitSegmentStep : public Step {
 public:
  static void init(nb::handle self, nb::object model, nb::object fit_metrics, nb::object bias_metric,
                   nb::object train_model_segment);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object model = nb::none(), fit_metrics = nb::none(), bias_metric = nb::none(), train_model_segment = nb::none();
  static constexpr auto fields() {
    using F = Field<FitSegmentStep>;
    return std::array{F{"model", &FitSegmentStep::model}, F{"fit_metrics", &FitSegmentStep::fit_metrics},
                      F{"bias_metric", &FitSegmentStep::bias_metric},
                      F{"train_model_segment", &FitSegmentStep::train_model_segment}};
  }
};

class ProfilerStep : public Step {
 public:
  static void init(nb::handle self, nb::object descriptive_metric, nb::object index_threshold,
                   nb::object limited_features_threshold, nb::object group_threshold);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object descriptive_metric = nb::none(), index_threshold = nb::none(), limited_features_threshold = nb::none(),
             group_threshold = nb::none();
  static constexpr auto fields() {
    using F = Field<ProfilerStep>;
    return std::array{F{"descriptive_metric", &ProfilerStep::descriptive_metric},
                      F{"index_threshold", &ProfilerStep::index_threshold},
                      F{"limited_features_threshold", &ProfilerStep::limited_features_threshold},
                      F{"group_threshold", &ProfilerStep::group_threshold}};
  }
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

  nb::object low_priv_sample_threshold = nb::none(), low_unpriv_sample_threshold = nb::none(),
             priv_skew_threshold = nb::none(), unpriv_skew_threshold = nb::none(),
             limited_features_threshold = nb::none(), correlation_threshold = nb::none(), proxy_threshold = nb::none(),
             group_threshold = nb::none(), continuous_continuous_measure = nb::none(),
             categorical_categorical_measure = nb::none(), binary_continuous_measure = nb::none(),
             categorical_continuous_measure = nb::none();
  static constexpr auto fields() {
    using F = Field<ProtectedStatsStep>;
    using T = ProtectedStatsStep;
    return std::array{F{"low_priv_sample_threshold", &T::low_priv_sample_threshold},
                      F{"low_unpriv_sample_threshold", &T::low_unpriv_sample_threshold},
                      F{"priv_skew_threshold", &T::priv_skew_threshold},
                      F{"unpriv_skew_threshold", &T::unpriv_skew_threshold},
                      F{"limited_features_threshold", &T::limited_features_threshold},
                      F{"correlation_threshold", &T::correlation_threshold},
                      F{"proxy_threshold", &T::proxy_threshold},
                      F{"group_threshold", &T::group_threshold},
                      F{"continuous_continuous_measure", &T::continuous_continuous_measure},
                      F{"categorical_categorical_measure", &T::categorical_categorical_measure},
                      F{"binary_continuous_measure", &T::binary_continuous_measure},
                      F{"categorical_continuous_measure", &T::categorical_continuous_measure}};
  }
};

/// The debias run's KPIs: issue counts, false-negative rates and their decrease.
class DebiasPipelineKPIsStep : public Step {
 public:
  static void init(nb::handle self);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object type = nb::none();
  static constexpr auto fields() {
    return std::array{Field<DebiasPipelineKPIsStep>{"type", &DebiasPipelineKPIsStep::type}};
  }
};

/// The masks of `segment_masks` that fit a split of `rows` rows, in the mapping's order; a
/// mask of another length (a segment of an earlier dataset) is skipped with a warning.
nb::list current_segment_labels(nb::handle segment_masks, std::int64_t rows, nb::handle log);

/// The held `true_pos_rate`, `accuracy` and `equal_opportunity` metrics.
nb::object builtin_metric(const char* name);

/// The keywords a metric is called with: the predictions, labels, protected values and data of
/// some rows, and the outcome labels and groups of the bias parameters `params`.
nb::dict metric_keywords(nb::handle pred, nb::handle label, nb::handle protected_values, nb::handle data,
                         nb::handle params);

}  // namespace pellar::core::pipelines::py
