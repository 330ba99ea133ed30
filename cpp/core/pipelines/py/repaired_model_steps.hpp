#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The steps of a debias run after the repair: the model fitted on the newest repaired
// dataset, its metrics on the validation split, and how its predictions differ from the
// baseline's. Their configuration is kept in members named after their constructor's arguments.

/// Fits a copy of the pipeline's model wrapper on the repaired training split; the copy
/// becomes the pipeline's model, so the baseline keeps its own fit.
class FitRepairedModelStep : public Step {
 public:
  static void init(nb::handle self, nb::object repaired_dataset_index, nb::object repaired_dataset_id,
                   nb::object refit);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object repaired_dataset_index = nb::none(), repaired_dataset_id = nb::none(), refit = nb::none();
  static constexpr auto fields() {
    using F = Field<FitRepairedModelStep>;
    return std::array{F{"repaired_dataset_index", &FitRepairedModelStep::repaired_dataset_index},
                      F{"repaired_dataset_id", &FitRepairedModelStep::repaired_dataset_id},
                      F{"refit", &FitRepairedModelStep::refit}};
  }
};

/// The metrics of the pipeline's model on the repaired dataset's validation split.
class CalculateRepairedMetricsStep : public Step {
 public:
  static void init(nb::handle self, nb::object repaired_dataset_index, nb::object repaired_dataset_id, nb::object pred,
                   nb::object step_metrics);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object repaired_dataset_index = nb::none(), repaired_dataset_id = nb::none(), pred = nb::none(),
             step_metrics = nb::none();
  static constexpr auto fields() {
    using F = Field<CalculateRepairedMetricsStep>;
    return std::array{F{"repaired_dataset_index", &CalculateRepairedMetricsStep::repaired_dataset_index},
                      F{"repaired_dataset_id", &CalculateRepairedMetricsStep::repaired_dataset_id},
                      F{"pred", &CalculateRepairedMetricsStep::pred},
                      F{"step_metrics", &CalculateRepairedMetricsStep::step_metrics}};
  }
};

/// Compares the repaired model's validation predictions with the baseline model's.
class CalculatePipelineChangeStatsStep : public Step {
 public:
  static void init(nb::handle self, nb::object metrics, nb::object baseline_pipeline);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object metrics = nb::none(), baseline_pipeline = nb::none();
  static constexpr auto fields() {
    using F = Field<CalculatePipelineChangeStatsStep>;
    return std::array{F{"metrics", &CalculatePipelineChangeStatsStep::metrics},
                      F{"baseline_pipeline", &CalculatePipelineChangeStatsStep::baseline_pipeline}};
  }
};

/// A wrapper over the same architecture as `model`, not yet fitted by its own `fit`.
nb::object model_copy(nb::handle model);

class BiasDataset;

/// Whether `model` holds a fitted model (its `model_fitted` is set and true). The library's
/// model wrappers are read natively unless a subclass replaced the member.
bool model_is_fitted(nb::handle model);

/// Fits `model` on the training split of `dataset`, given as plain arrays.
void fit_on_training(nb::handle model, const BiasDataset& dataset);

}  // namespace pellar::core::pipelines::py
