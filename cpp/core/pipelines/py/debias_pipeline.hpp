#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"

namespace pellar::core::pipelines::py {

// `DebiasPipeline`: runs an identification child in its own store over a baseline data
// pipeline's store, then refits and measures the baseline's model and ends with the KPIs;
// its views read what the run left in the store.
class DebiasPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object data_pipeline, nb::object metrics, nb::object store, nb::object steps,
                   nb::object identify_pipeline, nb::object repair_pipeline, nb::object random_seed, nb::object refit,
                   nb::kwargs kwargs);

  static nb::object get_repaired_dataset(nb::handle self);
  /// The thresholds the profiling and protected statistics steps used, with their definitions.
  static nb::object get_thresholds(nb::handle self);
  static nb::object get_thresholds_json(nb::handle self);
  static nb::object get_identify_segment_all_labels(nb::handle self);
  static nb::tuple get_identify_segment_by_label(nb::handle self, nb::handle name);

  // The model stays in the instance dictionary with every pipeline's.
  nb::object metrics = nb::none(), random_seed = nb::none(), data_pipeline = nb::none(), identify_pipeline = nb::none(),
             repair_pipeline = nb::none();
  static constexpr auto fields() {
    using F = Field<DebiasPipeline>;
    return std::array{F{"metrics", &DebiasPipeline::metrics}, F{"random_seed", &DebiasPipeline::random_seed},
                      F{"data_pipeline", &DebiasPipeline::data_pipeline},
                      F{"identify_pipeline", &DebiasPipeline::identify_pipeline},
                      F{"repair_pipeline", &DebiasPipeline::repair_pipeline}};
  }
};

/// The segment labels of an identification run in `store` (AttributeError when none).
nb::object segment_all_labels_of(nb::handle store);
/// The training features, target and protected values of the segment `name` in `store`.
nb::tuple segment_rows_of(nb::handle store, nb::handle name);

}  // namespace pellar::core::pipelines::py
