#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/pipeline.hpp"

namespace pellar::core::pipelines::py {

// The leakage identification pipelines: segments from a labelling step, then leakage steps
// that score every feature against the target and the protected attribute per segment.
// Settings live in the instance dictionary; the steps exchange everything through the store.

/// Group-labelled segments, then the fixed-metric target and demographic steps.
class IdentifyLeakagePipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object nr_groups, nb::object cluster_labels,
                   nb::object group_def, nb::object steps, nb::object store, nb::object issue_metric,
                   nb::object random_seed, nb::object issue_threshold, nb::object group_threshold, nb::kwargs kwargs);
};

/// Tree-segmented rows, then the fixed-metric target and demographic steps.
class IdentifyFeatureLeakPipelineAuto final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object steps, nb::object store, nb::object issue_metric,
                   nb::object random_seed, nb::kwargs kwargs);
};

/// The settings of the custom-measure pipelines.
struct CustomLeakageSettings {
  nb::object pipeline, nr_groups, cluster_labels, group_def, steps, store, cont_cont_measure, cat_cat_measure,
      cat_cont_measure, binary_cont_measure, random_seed, issue_threshold, group_threshold;
};

/// Group-labelled segments, then one custom-measure step against the target
/// (`demographic` false) or the protected attribute.
class IdentifyTargetLeakagePipeline final : public Pipeline {
 public:
  static void init(nb::handle self, CustomLeakageSettings settings, nb::kwargs kwargs);
};

class IdentifyDemographicLeakagePipeline final : public Pipeline {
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
