#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The data-issues pipelines (package core.pipelines.data_issues_pipeline): the comparison
// helpers of two pandas frames (module utils), the comparison of two datasets or frames
// (module core), and the steps and pipelines (module data_issues_pipeline) that turn the
// findings and the single-dataset row checks into issues, aggregates and the segment "all".
// Values compare with Python's semantics: values of kinds without a common order raise
// Python's TypeError when they have to be sorted or compared.

inline constexpr const char* kDataIssuesStepsModule =
    "pellar_navlet._native.core.pipelines.data_issues_pipeline.data_issues_pipeline";

// ---- module utils: two pandas frames

nb::list missing_features(nb::handle base_dataset, nb::handle comparison_dataset);
nb::list unknown_features(nb::handle base_dataset, nb::handle comparison_dataset);
/// The distinct values of the base column absent from the comparison column, ascending;
/// the missing markers (None, NaN, NaT, pd.NA) count as one value shared by both sides and
/// come last.
nb::list categorical_feature_missing(nb::handle base_dataset, nb::handle comparison_dataset, nb::handle afeature);
nb::list categorical_feature_unrecognized(nb::handle base_dataset, nb::handle comparison_dataset, nb::handle afeature);
nb::object continuous_feature_below_base_min(nb::handle base_dataset, nb::handle comparison_dataset,
                                             nb::handle afeature);
nb::object continuous_feature_above_base_max(nb::handle base_dataset, nb::handle comparison_dataset,
                                             nb::handle afeature);
/// Whether the column holds equal values row for row (paired by position) in both frames;
/// a missing value equals nothing.
bool identical_values(nb::handle base_dataset, nb::handle comparison_dataset, nb::handle afeature);

// ---- module core

struct ComparisonSwitches {
  nb::object search_for_missing_features, search_for_unknown_features, identical_feature_filter, range_feature_filter,
      missing_category_feature_filter, unknown_category_feature_filter;
};

nb::list get_abstractdataset_issues(nb::handle base_dataset, nb::handle comparison_dataset,
                                    const ComparisonSwitches& switches);
nb::list get_data_issues(nb::handle base_dataset, nb::handle comparison_dataset, nb::handle categorical_features,
                         nb::handle continuous_features, const ComparisonSwitches& switches);

// ---- module data_issues_pipeline

class TestDataIssuesStep final : public Step {
 public:
  static void init(nb::handle self, nb::object exemplar_dataset, nb::object comparison_dataset,
                   const ComparisonSwitches& switches);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class TestMissingIDIssues final : public Step {
 public:
  static void init(nb::handle self, nb::object adataset, nb::object filter_ids, nb::object primary_ids);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class TestDataOrderingIssues final : public Step {
 public:
  static void init(nb::handle self, nb::object adataset, nb::object orderings);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class TestDataDuplicationIssues final : public Step {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object duplicate_features_subset, nb::object id_features);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);
};

class IdentifyDataIssuesPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object datasets, nb::object store, nb::object filter_ids,
                   const ComparisonSwitches& switches, nb::kwargs kwargs);
  static void init_steps(nb::handle self);
};

class IdentifySoloDatasetIssuesPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object adataset, nb::object pipeline, nb::object store, nb::object filter_ids,
                   nb::object orderings, nb::object duplicate_features_subset, nb::object primary_ids,
                   nb::kwargs kwargs);
  static void init_steps(nb::handle self);
};

}  // namespace pellar::core::pipelines::py
