#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/pipeline.hpp"

namespace pellar::core::pipelines::py {

// `DataPipeline`: the baseline bias pipeline. It keeps the dataset and bias parameters in
// its store and, unless given stages, runs fit -> metrics -> KPIs -> binning.
class DataPipeline : public Pipeline {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object encoder, nb::object bias_params, nb::object model,
                   nb::object metrics, nb::object store, nb::object steps, nb::object refit, nb::kwargs extras);
  /// The four baseline steps (unless stages were given); the metrics step scores groups of
  /// `metrics_bias_params`, or of the store's bias parameters when it is None.
  static void init_steps(nb::handle self, nb::handle metrics_bias_params = nb::none());
  static nb::object get_model(nb::handle self);
  static nb::object get_dataset(nb::handle self);
  static nb::object get_debias_params_all(nb::handle self);
  static nb::object get_model_architecture(nb::handle self);
  static nb::object get_model_fit(nb::handle self);

  nb::object metrics = nb::none(), refit = nb::none(), encoder = nb::none();
  static constexpr auto fields() {
    using F = Field<DataPipeline>;
    return with_fields<DataPipeline, Pipeline>(std::array{
        F{"metrics", &DataPipeline::metrics}, F{"refit", &DataPipeline::refit}, F{"encoder", &DataPipeline::encoder}});
  }
};

}  // namespace pellar::core::pipelines::py
