#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"

namespace pellar::core::pipelines::py {

// The leakage identification pipelines: segments from a labelling step, then leakage steps
// that score every feature against the target and the protected attribute per segment.
// Settings are members; the steps exchange everything through the store.

/// Group-labelled segments, then the fixed-metric target and demographic steps.
class IdentifyLeakagePipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object nr_groups, nb::object cluster_labels,
                   nb::object group_def, nb::object steps, nb::object store, nb::object issue_metric,
                   nb::object random_seed, nb::object issue_threshold, nb::object group_threshold, nb::kwargs kwargs);

  nb::object issue_metric = nb::none(), random_seed = nb::none(), issue_threshold = nb::none(),
             group_threshold = nb::none();
  static constexpr auto fields() {
    using P = IdentifyLeakagePipeline;
    using F = Field<P>;
    return fields_after<P, Pipeline>(std::array{F{"issue_metric", &P::issue_metric}, F{"random_seed", &P::random_seed},
                                                F{"issue_threshold", &P::issue_threshold},
                                                F{"group_threshold", &P::group_threshold}});
  }
};

/// Tree-segmented rows, then the fixed-metric target and demographic steps.
class IdentifyFeatureLeakPipelineAuto final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object steps, nb::object store, nb::object issue_metric,
                   nb::object random_seed, nb::kwargs kwargs);

  nb::object issue_metric = nb::none(), random_seed = nb::none();
  static constexpr auto fields() {
    using P = IdentifyFeatureLeakPipelineAuto;
    using F = Field<P>;
    return fields_after<P, Pipeline>(
        std::array{F{"issue_metric", &P::issue_metric}, F{"random_seed", &P::random_seed}});
  }
};

/// The settings of the custom-measure pipelines.
struct CustomLeakageSettings {
  nb::object pipeline, nr_groups, cluster_labels, group_def, steps, store, cont_cont_measure, cat_cat_measure,
      cat_cont_measure, binary_cont_measure, random_seed, issue_threshold, group_threshold;
};

/// Group-labelled segments, then one custom-measure step against the target or the
/// protected attribute. The two steps it builds itself are kept as `label_step` and
/// `leakage_step` (None when it was given its steps).
class CustomLeakagePipeline : public Pipeline {
 public:
  nb::object random_seed = nb::none(), issue_threshold = nb::none(), group_threshold = nb::none(),
             label_step = nb::none(), leakage_step = nb::none();
  static constexpr auto fields() {
    using P = CustomLeakagePipeline;
    using F = Field<P>;
    return fields_after<P, Pipeline>(std::array{F{"random_seed", &P::random_seed},
                                                F{"issue_threshold", &P::issue_threshold},
                                                F{"group_threshold", &P::group_threshold},
                                                F{"label_step", &P::label_step}, F{"leakage_step", &P::leakage_step}});
  }
};

class IdentifyTargetLeakagePipeline final : public CustomLeakagePipeline {
 public:
  static void init(nb::handle self, CustomLeakageSettings settings, nb::kwargs kwargs);
};

class IdentifyDemographicLeakagePipeline final : public CustomLeakagePipeline {
 public:
  static void init(nb::handle self, CustomLeakageSettings settings, nb::kwargs kwargs);
};

/// The group-labelled pipelines' run: the parent's model, the steps, then one segment per
/// segment label.
void run_leakage(nb::handle self);

/// One segment per segment label of the store, tagged with the fixed issue metric's name, or
/// with the name of the custom step's last measure.
void save_leakage_segments(nb::handle self);

/// The pair (target rows, demographic rows) of the fixed-metric pipelines.
nb::object leakage_issues_pair(nb::handle self);

}  // namespace pellar::core::pipelines::py
