#pragma once

#include <array>
#include <cstddef>

#include "common/py/nb.hpp"
#include "core/pipelines/drift_tests.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The drift threshold pipelines: feature and target drift (module identify_drift_pipeline)
// and concept drift (module identify_concept_drift_pipeline), with their calculation and
// test steps. Their settings are members named after the constructors' arguments, listed
// in each class's `fields()` table.

/// The fields of `first` followed by those of `second`.
template <class T, std::size_t N, std::size_t M>
constexpr std::array<Field<T>, N + M> concat(const std::array<Field<T>, N>& first,
                                             const std::array<Field<T>, M>& second) {
  std::array<Field<T>, N + M> all{};
  for (std::size_t i = 0; i < N; ++i) all[i] = first[i];
  for (std::size_t i = 0; i < M; ++i) all[N + i] = second[i];
  return all;
}

/// A drift test step: the store's drift values against their threshold intervals.
class DriftTestStep : public Step {
 public:
  explicit DriftTestStep(DriftFamily family) : family_(family) {}

  static void init(DriftTestStep& step, nb::handle self, nb::object threshold_interval, nb::object threshold_lookup,
                   nb::object ignore_upper_threshold, nb::object ignore_lower_threshold, nb::object measures);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
  /// The native part of a drift test step.
  static DriftTestStep& of(nb::handle self);

  DriftFamily family() const { return family_; }

  nb::object threshold_interval = nb::none(), threshold_lookup = nb::none(), ignore_upper_threshold = nb::none(),
             ignore_lower_threshold = nb::none(), measures = nb::none();

 protected:
  /// The table of a test class `T`, whose list of measures is named `measures_name`.
  template <class T>
  static constexpr auto test_fields(const char* measures_name) {
    using F = Field<T>;
    return std::array{F{"threshold_interval", &T::threshold_interval}, F{"threshold_lookup", &T::threshold_lookup},
                      F{"ignore_upper_threshold", &T::ignore_upper_threshold},
                      F{"ignore_lower_threshold", &T::ignore_lower_threshold}, F{measures_name, &T::measures}};
  }

 private:
  DriftFamily family_;
};

class TestDriftMeasureIssue final : public DriftTestStep {
 public:
  TestDriftMeasureIssue() : DriftTestStep(DriftFamily::kFeature) {}
  static constexpr auto fields() { return test_fields<TestDriftMeasureIssue>("drift_measures"); }
};

class TestTargetDriftMeasureIssue final : public DriftTestStep {
 public:
  TestTargetDriftMeasureIssue() : DriftTestStep(DriftFamily::kTarget) {}
  static constexpr auto fields() { return test_fields<TestTargetDriftMeasureIssue>("drift_measures"); }
};

class TestConceptDriftMeasureIssue final : public DriftTestStep {
 public:
  TestConceptDriftMeasureIssue() : DriftTestStep(DriftFamily::kConcept) {}
  static constexpr auto fields() { return test_fields<TestConceptDriftMeasureIssue>("concept_drift_measures"); }
};

class CalculateDriftMetricsStep final : public Step {
 public:
  static void init(nb::handle self, nb::object datasets, nb::object drift_measures, nb::object features,
                   nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object kwargs = nb::none(), datasets = nb::none(), drift_measures = nb::none(), features = nb::none();
  static constexpr auto fields() {
    using F = Field<CalculateDriftMetricsStep>;
    return std::array{F{"kwargs", &CalculateDriftMetricsStep::kwargs},
                      F{"datasets", &CalculateDriftMetricsStep::datasets},
                      F{"drift_measures", &CalculateDriftMetricsStep::drift_measures},
                      F{"features", &CalculateDriftMetricsStep::features}};
  }
};

class CalculateTargetDriftMetricsStep final : public Step {
 public:
  static void init(nb::handle self, nb::object datasets, nb::object drift_measures, nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object datasets = nb::none(), drift_measures = nb::none(), kwargs = nb::none();
  static constexpr auto fields() {
    using F = Field<CalculateTargetDriftMetricsStep>;
    return std::array{F{"datasets", &CalculateTargetDriftMetricsStep::datasets},
                      F{"drift_measures", &CalculateTargetDriftMetricsStep::drift_measures},
                      F{"kwargs", &CalculateTargetDriftMetricsStep::kwargs}};
  }
};

class CalculateConceptDriftMetricsStep final : public Step {
 public:
  static void init(nb::handle self, nb::object datasets, nb::object concept_drift_measures,
                   nb::object threshold_on_significance, nb::object number_of_bins, nb::kwargs kwargs);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object datasets = nb::none(), concept_drift_measures = nb::none(), threshold_on_significance = nb::none(),
             number_of_bins = nb::none(), kwargs = nb::none();
  static constexpr auto fields() {
    using F = Field<CalculateConceptDriftMetricsStep>;
    // The significance flag keeps the attribute name it has always been read under.
    return std::array{F{"datasets", &CalculateConceptDriftMetricsStep::datasets},
                      F{"concept_drift_measures", &CalculateConceptDriftMetricsStep::concept_drift_measures},
                      F{"threshold_on_siginificance", &CalculateConceptDriftMetricsStep::threshold_on_significance},
                      F{"number_of_bins", &CalculateConceptDriftMetricsStep::number_of_bins},
                      F{"kwargs", &CalculateConceptDriftMetricsStep::kwargs}};
  }
};

/// What the three drift pipelines keep: the pair of datasets (also as `dataset1` and
/// `dataset2`), the measures, the thresholds and flags, and the extra keywords.
class DriftPipeline : public Pipeline {
 public:
  nb::object ignore_lower = nb::none(), ignore_upper = nb::none(), measures = nb::none(), kwargs = nb::none(),
             number_of_bins = nb::none(), datasets = nb::none(), dataset1 = nb::none(), dataset2 = nb::none(),
             threshold_lookup = nb::none(), threshold_interval = nb::none(), features = nb::none();

 protected:
  /// The settings every drift pipeline lists, in the order its constructor sets them.
  template <class T>
  static constexpr auto shared_fields(const char* measures_name) {
    using F = Field<T>;
    return std::array{F{"ignore_lower", &T::ignore_lower},
                      F{"ignore_upper", &T::ignore_upper},
                      F{measures_name, &T::measures},
                      F{"kwargs", &T::kwargs},
                      F{"datasets", &T::datasets},
                      F{"dataset1", &T::dataset1},
                      F{"dataset2", &T::dataset2},
                      F{"threshold_lookup", &T::threshold_lookup},
                      F{"threshold_interval", &T::threshold_interval}};
  }
};

class IdentifyFeatureDriftPipeline final : public DriftPipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object datasets, nb::object drift_measures,
                   nb::object threshold_lower, nb::object threshold_upper, nb::object threshold_lookup,
                   nb::object ignore_upper, nb::object ignore_lower, nb::object features, nb::object store,
                   nb::object number_of_bins, nb::kwargs kwargs);
  static void init_steps(nb::handle self);

  static constexpr auto fields() {
    using F = Field<IdentifyFeatureDriftPipeline>;
    return concat(shared_fields<IdentifyFeatureDriftPipeline>("drift_measures"),
                  std::array{F{"number_of_bins", &IdentifyFeatureDriftPipeline::number_of_bins},
                             F{"features", &IdentifyFeatureDriftPipeline::features}});
  }
};

class IdentifyTargetDriftPipeline final : public DriftPipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object datasets, nb::object drift_measures,
                   nb::object threshold_lower, nb::object threshold_upper, nb::object threshold_lookup,
                   nb::object ignore_upper, nb::object ignore_lower, nb::object store, nb::kwargs kwargs);
  static void init_steps(nb::handle self);

  static constexpr auto fields() { return shared_fields<IdentifyTargetDriftPipeline>("drift_measures"); }
};

class IdentifyConceptDriftPipeline final : public DriftPipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object datasets, nb::object concept_drift_measures,
                   nb::object threshold_lower, nb::object threshold_upper, nb::object threshold_lookup,
                   nb::object store, nb::object number_of_bins, nb::object ignore_lower, nb::object ignore_upper,
                   nb::kwargs kwargs);
  static void init_steps(nb::handle self);

  static constexpr auto fields() {
    using F = Field<IdentifyConceptDriftPipeline>;
    return concat(shared_fields<IdentifyConceptDriftPipeline>("concept_drift_measures"),
                  std::array{F{"number_of_bins", &IdentifyConceptDriftPipeline::number_of_bins}});
  }
};

// Shared with the metric scan pipelines.

/// Makes sure the store holds `segment_masks` and `segment_business_rules` with the entry
/// "all" (an empty mask and the rule "all"), changing the mappings in place; the size of
/// the global segment is set with the "all" entries when `base_dataset` is given.
void prepare_global_segment(nb::handle store, nb::handle base_dataset);

/// How the segments of a threshold test count their samples: not at all, or (the feature
/// and target drift tests) the segment "all" as the global one of the store's
/// `global_segment_size` and every other with none.
enum class SegmentSizes { kUncounted, kGlobalCounted };

/// The store's segments (`segment_masks` with `segment_business_rules`), each tagged with
/// every name of `names`, added to the pipeline.
void add_tagged_segments(nb::handle store, nb::handle pipeline, nb::handle names, SegmentSizes sizes);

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
