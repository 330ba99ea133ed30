#pragma once

#include <array>

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The expectation-suite pipeline (module core.pipelines.ge_pipeline): one step that runs
// an expectation suite of the optional Great Expectations library against a dataset,
// through the library's expectations bridge, and reports one global segment "all", one
// aggregate per (expectation type, column) and one issue per failed element.

// A constructor sets the members last, once nothing it calls can fail: the native part of an
// instance whose `__init__` failed is never destroyed, so members set before the failure
// would never be released.

/// The key under which the binder holds the `ArgumentError` class the steps raise.
inline constexpr const char* kGeArgumentErrorKey = "ge_pipeline.ArgumentError";

struct GeInputs {
  nb::object dataset, validator, context, suite_name, results, json_suite;
};

class GEStep final : public Step {
 public:
  /// Raises ArgumentError unless a validator, a context with a suite name, checkpoint
  /// results or a json suite is given.
  static void init(nb::handle self, const GeInputs& inputs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object dataset = nb::none(), validator = nb::none(), context = nb::none(), suite_name = nb::none(),
             results = nb::none(), json_suite = nb::none();
  static constexpr auto fields() {
    using F = Field<GEStep>;
    return std::array{F{"dataset", &GEStep::dataset}, F{"validator", &GEStep::validator},
                      F{"context", &GEStep::context}, F{"suite_name", &GEStep::suite_name},
                      F{"results", &GEStep::results}, F{"json_suite", &GEStep::json_suite}};
  }
};

class GEPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, const GeInputs& inputs);
};

}  // namespace pellar::core::pipelines::py
