#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The evaluation of a debias run: the identification runs again on the first repaired
// dataset, inside a baseline and a debias pipeline of its own that record nothing, and its
// findings are set beside the findings on the unrepaired dataset.

/// Runs the identification again on the first repaired dataset and copies its results into
/// the running pipeline's store.
class EvaluateSourcesBiasStep : public Step {
 public:
  static void init(nb::handle self);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class EvaluateDebiasPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object data_pipeline, nb::object debias_pipeline, nb::object identify_pipeline,
                   nb::object steps, nb::object store, nb::object random_seed, nb::kwargs kwargs);
  /// The store the after-repair views read: the identification's own store once the
  /// evaluation ran (it reads through to the repaired dataset), else the pipeline's.
  static nb::object after_store(nb::handle self);

  nb::object debias_pipeline = nb::none(), data_pipeline = nb::none(), identify_pipeline = nb::none(),
             random_seed = nb::none();
  static constexpr auto fields() {
    using F = Field<EvaluateDebiasPipeline>;
    return std::array{F{"debias_pipeline", &EvaluateDebiasPipeline::debias_pipeline},
                      F{"data_pipeline", &EvaluateDebiasPipeline::data_pipeline},
                      F{"identify_pipeline", &EvaluateDebiasPipeline::identify_pipeline},
                      F{"random_seed", &EvaluateDebiasPipeline::random_seed}};
  }
};

}  // namespace pellar::core::pipelines::py
