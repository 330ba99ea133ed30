#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The drift threshold pipelines: feature and target drift (module identify_drift_pipeline)
// and concept drift (module identify_concept_drift_pipeline), with their calculation and
// test steps. Configuration lives in the instance dictionary under the constructors'
// names; the native part holds what only native code reads.

/// The three kinds of drift test, which differ only in texts, the store entry they read and
/// the segment fields they set.
enum class DriftFamily { kFeature, kTarget, kConcept };

/// A drift test step: the store's drift values against their threshold intervals.
class DriftTestStep : public Step {
 public:
  explicit DriftTestStep(DriftFamily family) : family_(family) {}

  static void init(nb::handle self, nb::object threshold_interval, nb::object threshold_lookup,
                   nb::object ignore_upper_threshold, nb::object ignore_lower_threshold, nb::object measures);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  DriftFamily family() const { return family_; }

 private:
  DriftFamily family_;
};

class TestDriftMeasureIssue final : public DriftTestStep {
 public:
  TestDriftMeasureIssue() : DriftTestStep(DriftFamily::kFeature) {}
};

class TestTargetDriftMeasureIssue final : public DriftTestStep {
 public:
  TestTargetDriftMeasureIssue() : DriftTestStep(DriftFamily::kTarget) {}
};

class TestConceptDriftMeasureIssue final : public DriftTestStep {
 public:
  TestConceptDriftMeasureIssue() : DriftTestStep(DriftFamily::kConcept) {}
};

class CalculateDriftMetricsStep final : public Step {
 public:
  static void init(nb::handle self, nb::object datasets, nb::object drift_measures, nb::object features,
                   nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class CalculateTargetDriftMetricsStep final : public Step {
 public:
  static void init(nb::handle self, nb::object datasets, nb::object drift_measures, nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class CalculateConceptDriftMetricsStep final : public Step {
 public:
  static void init(nb::handle self, nb::object datasets, nb::object concept_drift_measures,
                   nb::object threshold_on_significance, nb::object number_of_bins, nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class IdentifyFeatureDriftPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object datasets, nb::object drift_measures,
                   nb::object threshold_lower, nb::object threshold_upper, nb::object threshold_lookup,
                   nb::object ignore_upper, nb::object ignore_lower, nb::object features, nb::object store,
                   nb::object number_of_bins, nb::kwargs kwargs);
  static void init_steps(nb::handle self);
};

class IdentifyTargetDriftPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object datasets, nb::object drift_measures,
                   nb::object threshold_lower, nb::object threshold_upper, nb::object threshold_lookup,
                   nb::object ignore_upper, nb::object ignore_lower, nb::object store, nb::kwargs kwargs);
  static void init_steps(nb::handle self);
};

class IdentifyConceptDriftPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object datasets, nb::object concept_drift_measures,
                   nb::object threshold_lower, nb::object threshold_upper, nb::object threshold_lookup,
                   nb::object store, nb::object number_of_bins, nb::object ignore_lower, nb::object ignore_upper,
                   nb::kwargs kwargs);
  static void init_steps(nb::handle self);
};

// Shared with the metric scan pipelines.

/// Makes sure the store holds `segment_masks` and `segment_business_rules` with the entry
/// "all" (an empty mask and the rule "all"), changing the mappings in place; the size of
/// the global segment is set with the "all" entries when `base_dataset` is given.
void prepare_global_segment(nb::handle store, nb::handle base_dataset);

/// The store a step writes to: `store` when given, else a new store over the pipeline's
/// (`parent`'s) store, else a new empty one.
nb::object chosen_store(nb::handle store, nb::handle parent);

/// Calls `callable(*args, **named, **extras)`, refusing a name given twice with Python's
/// own error for a duplicate keyword argument.
nb::object call_with_extras(nb::handle callable, nb::handle args, nb::dict named, nb::handle extras,
                            const char* callee);

/// Runs the base constructor of `self` with the settings of `named` and `extras` (a name
/// given in both is refused as Python refuses a duplicate keyword argument).
void initialize_base(nb::handle self, nb::dict named, nb::handle extras);

}  // namespace pellar::core::pipelines::py
