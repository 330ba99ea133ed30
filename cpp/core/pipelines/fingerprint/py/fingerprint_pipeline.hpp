#pragma once

#include "common/py/nb.hpp"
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
};

class FingerprintStep : public pipelines::py::Step {
 public:
  static void execute(nb::handle self, nb::handle log, nb::handle pipeline, nb::kwargs kwargs);
  static void add_segments(nb::handle self, nb::handle pipeline);
  static void add_issues(nb::handle self, nb::handle pipeline);
};

}  // namespace pellar::core::pipelines::fingerprint::py
