#pragma once

#include <initializer_list>

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"

namespace pellar::core::pipelines::py {

// The bias-source pipelines: the training rows are segmented (by clusters and levels, or by
// bias trees), the model is measured per segment, the worst segments are flagged, every
// segment is profiled and examined for sources of bias. The settings both pipelines share are
// members of `IdentifyPipeline`; the steps exchange everything through the store.

/// The constructor's settings shared by both pipelines.
struct IdentifySettings {
  nb::object pipeline, identify_model, train_model_segment, steps, store, fit_metrics, bias_metric, cutoff, random_seed,
      min_cluster_size, continuous_continuous_measure, categorical_categorical_measure, binary_continuous_measure,
      categorical_continuous_measure;
  // Clusters and levels only.
  nb::object nr_groups, cluster_labels, group_def;
};

/// The native part both pipelines share: the metrics and measures their steps are built with.
/// The model stays in the instance dictionary, where the base constructor looks for it.
class IdentifyPipeline : public Pipeline {
 public:
  nb::object fit_metrics = nb::none(), bias_metric = nb::none(), random_seed = nb::none(),
             continuous_continuous_measure = nb::none(), categorical_categorical_measure = nb::none(),
             binary_continuous_measure = nb::none(), categorical_continuous_measure = nb::none(),
             thresholds = nb::none();

  /// The table of these members, as fields of the bound class `T`.
  template <class T>
  static constexpr auto identify_fields() {
    using F = Field<T>;
    return std::array{F{"fit_metrics", &T::fit_metrics},
                      F{"bias_metric", &T::bias_metric},
                      F{"random_seed", &T::random_seed},
                      F{"continuous_continuous_measure", &T::continuous_continuous_measure},
                      F{"categorical_categorical_measure", &T::categorical_categorical_measure},
                      F{"binary_continuous_measure", &T::binary_continuous_measure},
                      F{"categorical_continuous_measure", &T::categorical_continuous_measure},
                      F{"thresholds", &T::thresholds}};
  }
};

class IdentifyBiasSources final : public IdentifyPipeline {
 public:
  static void init(nb::handle self, IdentifySettings settings, nb::kwargs kwargs);
  static constexpr auto fields() { return identify_fields<IdentifyBiasSources>(); }
};

class IdentifyBiasSourcesAuto final : public IdentifyPipeline {
 public:
  static void init(nb::handle self, IdentifySettings settings, nb::kwargs kwargs);
  static constexpr auto fields() { return identify_fields<IdentifyBiasSourcesAuto>(); }
};

/// Both pipelines' run: the parent's model, when it has one, becomes the pipeline's and its
/// steps' model; then the steps run.
void run_identify(nb::handle self);

/// The name of the model the user sees: the parent's answer (none without a parent).
nb::object identify_algorithm_class_name(nb::handle self);

/// A pipeline of `cls` over the newest repaired dataset of a debias pipeline.
nb::object identify_from_debias_pipeline(nb::handle cls, nb::handle debias_pipeline, nb::handle identify_model,
                                         nb::kwargs kwargs);

/// The getters shared by both pipelines.
nb::object identify_debias_param(nb::handle self, nb::handle key);

/// The base set-up of a pipeline that works on another's data: the store given an empty
/// mapping under each name of `tables` it does not hold, then the base constructor with the
/// steps, that store and the parent pipeline.
void initialize_child(nb::handle self, nb::handle steps, nb::handle store, nb::handle parent, nb::kwargs kwargs,
                      std::initializer_list<const char*> tables);

/// `initialize_child` of an identification, leakage or repair pipeline: over the chosen store
/// (`chosen_store`), with the computed, protected and diff metric tables.
void initialize_over_parent(nb::handle self, nb::handle parent, nb::handle store, nb::handle steps, nb::kwargs kwargs);

}  // namespace pellar::core::pipelines::py
