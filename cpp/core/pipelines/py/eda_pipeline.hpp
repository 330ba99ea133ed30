#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The bias exploratory analysis (module core.pipelines.eda_pipeline): one step grows an EDA
// tree over a dataset's sensitive features and its target and stores the tree's demographic
// summary as `eda_summary`.

struct EdaSettings {
  nb::object sensitive_features, distance_metric, significance_threshold, min_samples, simplify_segments;
};

class GetEDASegmentsStep final : public Step {
 public:
  static void init(nb::handle self, const EdaSettings& settings);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class BiasEDAPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object store, const EdaSettings& settings,
                   nb::object random_seed, nb::kwargs extras);
  static void init_steps(nb::handle self);
  /// A copy of the stored summary, its mask arrays copied too.
  static nb::object get_EDA_summary(nb::handle self);
};

}  // namespace pellar::core::pipelines::py
