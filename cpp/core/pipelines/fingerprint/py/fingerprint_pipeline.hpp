#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::fingerprint::py {

// The dataset comparison as a pipeline of one step: the step compares the pipeline's two
// frames and reports one global segment, an aggregate issue per (feature, statistic) and
// an issue per failed check.

class FingerprintPipeline : public pipelines::py::Pipeline {
 public:
  /// Sets the comparison fields, refuses frames that are not pandas frames, then runs the
  /// base constructor with one FingerprintStep.
  static void init(nb::handle self, nb::object df1, nb::object df2, nb::object margin, nb::object margin_per_field,
                   nb::object grouping, nb::object metrics);

  nb::object df1 = nb::none(), df2 = nb::none(), margin = nb::none(), margin_per_field = nb::none(),
             grouping = nb::none(), metrics = nb::none(), compare_result = nb::none();
  static constexpr auto fields() {
    using F = pipelines::py::Field<FingerprintPipeline>;
    return std::array{F{"df1", &FingerprintPipeline::df1},
                      F{"df2", &FingerprintPipeline::df2},
                      F{"margin", &FingerprintPipeline::margin},
                      F{"margin_per_field", &FingerprintPipeline::margin_per_field},
                      F{"grouping", &FingerprintPipeline::grouping},
                      F{"metrics", &FingerprintPipeline::metrics},
                      F{"compare_result", &FingerprintPipeline::compare_result}};
  }
};

class FingerprintStep : public pipelines::py::Step {
 public:
  static void execute(nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs kwargs);
  static void add_segments(nb::handle self, nb::handle pipeline);
  static void add_issues(nb::handle self, nb::handle pipeline);
};

}  // namespace pellar::core::pipelines::fingerprint::py
