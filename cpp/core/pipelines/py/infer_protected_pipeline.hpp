/*
 * Carries the inference settings from the pipeline's constructor to the step it runs first.
 * `InferProtectedDataPipeline::init` puts the feature names, the lookup and the key column in the
 * store and keeps `privileged_class` natively; `init_steps` reads them back, so it needs `init` to
 * have run. The step writes the inferred classes into the dataset, then replaces the store's
 * `bias_params`.
 */
#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/data_pipeline.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// Inference of a missing protected attribute (module core.pipelines.infer_protected_pipeline):
// a step that fills the dataset's protected columns from a linked feature by a two-class
// naive-Bayes rule, and the baseline data pipeline that runs it first.

class ProtectedInferenceStep final : public Step {
 public:
  static void init(nb::handle self, nb::object inferred_feature, nb::object linked_feature,
                   nb::object feature_prob_lookup, nb::object feature_key, nb::object class0_prior,
                   nb::object class1_prior, nb::object privileged_class);
  // A linked value that cannot be decoded or looked up raises only if the rule reaches it. Rows
  // decided by then are already written, while `bias_params` is still the old record.
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  // `unprivileged_class` is derived in `init`: 1 when `privileged_class` equals 0, otherwise 0. A
  // `key_feature` of None or empty text makes each row its own key.
  nb::object inferred_feature = nb::none(), linked_feature = nb::none(), feature_prob_lookup = nb::none(),
             key_feature = nb::none(), class0_prior = nb::none(), class1_prior = nb::none(),
             privileged_class = nb::none(), unprivileged_class = nb::none();
  static constexpr auto fields() {
    using S = ProtectedInferenceStep;
    using F = Field<S>;
    return fields_after<S, Step>(
        std::array{F{"inferred_feature", &S::inferred_feature}, F{"linked_feature", &S::linked_feature},
                   F{"feature_prob_lookup", &S::feature_prob_lookup}, F{"key_feature", &S::key_feature},
                   F{"class0_prior", &S::class0_prior}, F{"class1_prior", &S::class1_prior},
                   F{"privileged_class", &S::privileged_class}, F{"unprivileged_class", &S::unprivileged_class}});
  }
};

class InferProtectedDataPipeline final : public DataPipeline {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object encoder, nb::object bias_params, nb::object model,
                   nb::object metrics, nb::object store, nb::object steps, nb::object infer_feature,
                   nb::object linked_feature, nb::object data_key_column, nb::object feature_prob_lookup,
                   nb::object privileged_class, nb::kwargs extras);
  // Leaves a non-empty step list untouched, so steps given by the caller run without an added
  // inference.
  static void init_steps(nb::handle self);

  nb::object privileged_class = nb::none();
  static constexpr auto fields() {
    using P = InferProtectedDataPipeline;
    return fields_after<P, DataPipeline>(std::array{Field<P>{"privileged_class", &P::privileged_class}});
  }
};

}  // namespace pellar::core::pipelines::py
