#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The bias exploratory analysis (module core.pipelines.eda_pipeline): one step grows an EDA
// tree over a dataset's sensitive features and its target and stores the tree's demographic
// summary as `eda_summary`.

struct EdaSettings {
  nb::object sensitive_features, distance_metric, significance_threshold, min_samples, simplify_segments;
};

/// The table of the step and of the pipeline, which keep the settings as members of the same names.
template <class T, class Base>
constexpr auto eda_fields() {
  using F = Field<T>;
  return fields_after<T, Base>(
      std::array{F{"sensitive_features", &T::sensitive_features}, F{"distance_metric", &T::distance_metric},
                 F{"significance_threshold", &T::significance_threshold}, F{"min_samples", &T::min_samples},
                 F{"simplify_segments", &T::simplify_segments}});
}

/// Keeps `settings` in the members of `target`.
template <class T>
void keep_settings(T& target, const EdaSettings& settings) {
  target.sensitive_features = settings.sensitive_features;
  target.distance_metric = settings.distance_metric;
  target.significance_threshold = settings.significance_threshold;
  target.min_samples = settings.min_samples;
  target.simplify_segments = settings.simplify_segments;
}

class GetEDASegmentsStep final : public Step {
 public:
  static void init(nb::handle self, const EdaSettings& settings);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object sensitive_features = nb::none(), distance_metric = nb::none(), significance_threshold = nb::none(),
             min_samples = nb::none(), simplify_segments = nb::none();
  static constexpr auto fields() { return eda_fields<GetEDASegmentsStep, Step>(); }
};

class BiasEDAPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object store, const EdaSettings& settings,
                   nb::object random_seed, nb::kwargs extras);
  static void init_steps(nb::handle self);
  /// A copy of the stored summary, its mask arrays copied too.
  static nb::object get_EDA_summary(nb::handle self);

  nb::object sensitive_features = nb::none(), distance_metric = nb::none(), significance_threshold = nb::none(),
             min_samples = nb::none(), simplify_segments = nb::none();
  static constexpr auto fields() { return eda_fields<BiasEDAPipeline, Pipeline>(); }
};

}  // namespace pellar::core::pipelines::py
