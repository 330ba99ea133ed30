#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/metric_issues_pipeline.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The embeddings drift scan: the encodings metrics of a base and a comparison embeddings
// dataset, computed into the store and tested against their threshold intervals.

inline constexpr const char* kEmbeddingsPipelineModule =
    "pellar_navlet._native.core.pipelines.embeddings_pipelines.identify_embeddings_drift_issues_pipeline";

/// Every chosen encodings metric over the two frames, into the store's `metrics`.
class CalculateEmbeddingsDriftMetrics final : public Step {
 public:
  static void init(nb::handle self, nb::object base_embeddings, nb::object comparison_embeddings,
                   nb::object index_feature, nb::object metric_filter, nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object base_embeddings = nb::none(), comparison_embeddings = nb::none(), metric_filter = nb::none(),
             index_feature = nb::none(), kwargs = nb::none(), metrics = nb::none();
  static constexpr auto fields() {
    using S = CalculateEmbeddingsDriftMetrics;
    using F = Field<S>;
    return fields_after<S, Step>(
        std::array{F{"base_embeddings", &S::base_embeddings}, F{"comparison_embeddings", &S::comparison_embeddings},
                   F{"metric_filter", &S::metric_filter}, F{"index_feature", &S::index_feature},
                   F{"kwargs", &S::kwargs}, F{"metrics", &S::metrics}});
  }
};

/// The metric threshold test as this pipeline builds it. When the scan was given no threshold
/// option at all, each built-in metric is tested on its own drift side and level.
class EmbeddingsTestMetricIssue final : public Step, public MetricTest {
 public:
  static void init(nb::handle self, nb::object threshold_interval, nb::object metric_thresholds,
                   nb::object metrics_list, nb::object ignore_lower_threshold, nb::object ignore_upper_threshold);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  /// Whether each built-in metric is tested on its own side and level (a bool; None is false).
  nb::object sides_by_metric = nb::none();
  static constexpr auto fields() {
    using T = EmbeddingsTestMetricIssue;
    return metric_test_fields<T>(std::array{Field<T>{"_sides_by_metric", &T::sides_by_metric}});
  }
};

class EmbeddingsDriftScanPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object comparison_dataset, nb::object issue_storage_limit,
                   nb::object ignore_lower_threshold, nb::object ignore_upper_threshold, nb::object metric_filter,
                   nb::kwargs kwargs);
  static void init_steps(nb::handle self);

  // Whether the scan was told no threshold option (a bool; None is false), kept in the pickled
  // state so that a restored pipeline tests each metric as the original does.
  nb::object sides_by_metric = nb::none();
  nb::object dataset = nb::none(), comparison_dataset = nb::none(), metric_filter = nb::none(),
             ignore_lower_threshold = nb::none(), ignore_upper_threshold = nb::none(), kwargs = nb::none();
  static constexpr auto fields() {
    using P = EmbeddingsDriftScanPipeline;
    using F = Field<P>;
    return fields_after<P, Pipeline>(
        std::array{F{"dataset", &P::dataset}, F{"comparison_dataset", &P::comparison_dataset},
                   F{"metric_filter", &P::metric_filter}, F{"ignore_lower_threshold", &P::ignore_lower_threshold},
                   F{"ignore_upper_threshold", &P::ignore_upper_threshold}, F{"kwargs", &P::kwargs},
                   F{"_sides_by_metric", &P::sides_by_metric}});
  }
};

}  // namespace pellar::core::pipelines::py
