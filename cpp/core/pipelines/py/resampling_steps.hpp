#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The repair by resampling: in every chosen segment of the rows under analysis, both groups
// are drawn (with replacement) to the same number of rows for each outcome; the drawn rows
// become the training split of a repaired dataset that keeps the parent's other splits.

/// Balances one segment's rows; returns (features, labels, protected values, the drawn
/// positions of the four cells).
nb::tuple resample_group(nb::handle data, nb::handle label, nb::handle protected_values, nb::handle positive_outcome,
                         nb::handle negative_outcome, nb::handle privileged, nb::handle unprivileged, nb::handle ratio,
                         nb::handle random_seed);

/// A new bias dataset of the repaired training split and the given other splits.
nb::object make_repaired_dataset(nb::handle parent_dataset, nb::handle x_train_r, nb::handle y_train_r,
                                 nb::handle protected_train_r, nb::handle x_valid_r, nb::handle y_valid_r,
                                 nb::handle protected_valid_r, nb::handle x_test_r, nb::handle protected_test_r,
                                 nb::handle y_test_r, nb::handle col, nb::handle name);

/// The segments a listed resampling takes when its `feature_list` is None.
enum class ListedSegments { kUnbiased, kBiased };

/// A resampling of the segments of `feature_list`, else of the segments not flagged as biased
/// (kUnbiased) or of the flagged ones (kBiased).
template <ListedSegments Which>
class ResampleListedSegmentsStep : public Step {
 public:
  static void init(nb::handle self, nb::object ratio_resample, nb::object feature_list);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object ratio_resample = nb::none(), feature_list = nb::none();
  static constexpr auto fields() {
    using F = Field<ResampleListedSegmentsStep>;
    return std::array{F{"ratio_resample", &ResampleListedSegmentsStep::ratio_resample},
                      F{"feature_list", &ResampleListedSegmentsStep::feature_list}};
  }
};

using ResampleUnbiasedSegmentsStep = ResampleListedSegmentsStep<ListedSegments::kUnbiased>;
using ResampleBiasedSegmentsStep = ResampleListedSegmentsStep<ListedSegments::kBiased>;

/// The user's own segment masks.
class ResampleCustomSegmentsStep : public Step {
 public:
  static void init(nb::handle self, nb::object ratio_resample, nb::object segment_masks);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object ratio_resample = nb::none(), segment_masks = nb::none();
  static constexpr auto fields() {
    using F = Field<ResampleCustomSegmentsStep>;
    return std::array{F{"ratio_resample", &ResampleCustomSegmentsStep::ratio_resample},
                      F{"segment_masks", &ResampleCustomSegmentsStep::segment_masks}};
  }
};

/// The repair pipeline of a debias run: by default one unbiased-segment resampling.
class RepairResamplePipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object steps, nb::object store, nb::object debias_metrics,
                   nb::object random_seed, nb::kwargs kwargs);

  nb::object debias_metrics = nb::none(), random_seed = nb::none();
  static constexpr auto fields() {
    using F = Field<RepairResamplePipeline>;
    return std::array{F{"debias_metrics", &RepairResamplePipeline::debias_metrics},
                      F{"random_seed", &RepairResamplePipeline::random_seed}};
  }
};

}  // namespace pellar::core::pipelines::py
