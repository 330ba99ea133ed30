#pragma once

#include <array>

#include "common/py/nb.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The data-issues pipelines (package core.pipelines.data_issues_pipeline): the comparison
// helpers of two pandas frames (module utils), the comparison of two datasets or frames
// (module core), and the steps and pipelines (module data_issues_pipeline) that turn the
// findings and the single-dataset row checks into issues, aggregates and the segment "all".
// Values compare with Python's semantics: values of kinds without a common order raise
// Python's TypeError when they have to be sorted or compared.

// A constructor sets the members last, once nothing it calls can fail: the native part of an
// instance whose `__init__` failed is never destroyed, so members set before the failure
// would never be released.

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

/// Which comparisons run: the two feature searches (truth values) and, per value check, the
/// features it looks at (None: every feature). The comparison step and pipeline keep them as
/// members of the same names.
struct ComparisonSwitches {
  nb::object search_for_missing_features = nb::none(), search_for_unknown_features = nb::none(),
             identical_feature_filter = nb::none(), range_feature_filter = nb::none(),
             missing_category_feature_filter = nb::none(), unknown_category_feature_filter = nb::none();

  static constexpr auto fields() {
    using F = Field<ComparisonSwitches>;
    using S = ComparisonSwitches;
    return std::array{F{"search_for_missing_features", &S::search_for_missing_features},
                      F{"search_for_unknown_features", &S::search_for_unknown_features},
                      F{"identical_feature_filter", &S::identical_feature_filter},
                      F{"missing_category_feature_filter", &S::missing_category_feature_filter},
                      F{"unknown_category_feature_filter", &S::unknown_category_feature_filter},
                      F{"range_feature_filter", &S::range_feature_filter}};
  }
};

nb::list get_abstractdataset_issues(nb::handle base_dataset, nb::handle comparison_dataset,
                                    const ComparisonSwitches& switches);
nb::list get_data_issues(nb::handle base_dataset, nb::handle comparison_dataset, nb::handle categorical_features,
                         nb::handle continuous_features, const ComparisonSwitches& switches);

// ---- module data_issues_pipeline

class TestDataIssuesStep final : public Step, public ComparisonSwitches {
 public:
  static void init(nb::handle self, nb::object exemplar_dataset, nb::object comparison_dataset,
                   const ComparisonSwitches& switches);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object exemplar_dataset = nb::none(), comparison_dataset = nb::none();
  static constexpr auto fields() {
    using T = TestDataIssuesStep;
    return with_fields<T, ComparisonSwitches>(std::array{Field<T>{"exemplar_dataset", &T::exemplar_dataset},
                                                         Field<T>{"comparison_dataset", &T::comparison_dataset}});
  }
};

class TestMissingIDIssues final : public Step {
 public:
  static void init(nb::handle self, nb::object adataset, nb::object filter_ids, nb::object primary_ids);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  // `unknown_filter_ids`: the names of the filter that are no id feature, each named in a
  // warning when the step runs.
  nb::object adataset = nb::none(), primary_ids = nb::none(), filter_ids = nb::none(), unknown_filter_ids = nb::none();
  static constexpr auto fields() {
    using T = TestMissingIDIssues;
    return std::array{Field<T>{"adataset", &T::adataset}, Field<T>{"primary_ids", &T::primary_ids},
                      Field<T>{"filter_ids", &T::filter_ids}, Field<T>{"_unknown_filter_ids", &T::unknown_filter_ids}};
  }
};

class TestDataOrderingIssues final : public Step {
 public:
  static void init(nb::handle self, nb::object adataset, nb::object orderings);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object adataset = nb::none(), orderings = nb::none();
  static constexpr auto fields() {
    using T = TestDataOrderingIssues;
    return std::array{Field<T>{"adataset", &T::adataset}, Field<T>{"orderings", &T::orderings}};
  }
};

class TestDataDuplicationIssues final : public Step {
 public:
  static void init(nb::handle self, nb::object dataset, nb::object duplicate_features_subset, nb::object id_features);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object dataset = nb::none(), id_features = nb::none(), duplicate_features_subset = nb::none();
  static constexpr auto fields() {
    using T = TestDataDuplicationIssues;
    return std::array{Field<T>{"dataset", &T::dataset}, Field<T>{"id_features", &T::id_features},
                      Field<T>{"duplicate_features_subset", &T::duplicate_features_subset}};
  }
};

class IdentifyDataIssuesPipeline final : public Pipeline, public ComparisonSwitches {
 public:
  static void init(nb::handle self, nb::object pipeline, nb::object datasets, nb::object store, nb::object filter_ids,
                   const ComparisonSwitches& switches, nb::kwargs kwargs);
  static void init_steps(nb::handle self);

  nb::object exemplar_dataset = nb::none(), comparison_dataset = nb::none(), filter_ids = nb::none();
  static constexpr auto fields() {
    using T = IdentifyDataIssuesPipeline;
    return with_fields<T, ComparisonSwitches>(std::array{Field<T>{"exemplar_dataset", &T::exemplar_dataset},
                                                         Field<T>{"comparison_dataset", &T::comparison_dataset},
                                                         Field<T>{"filter_ids", &T::filter_ids}});
  }
};

class IdentifySoloDatasetIssuesPipeline final : public Pipeline {
 public:
  static void init(nb::handle self, nb::object adataset, nb::object pipeline, nb::object store, nb::object filter_ids,
                   nb::object orderings, nb::object duplicate_features_subset, nb::object primary_ids,
                   nb::kwargs kwargs);
  static void init_steps(nb::handle self);

  nb::object dataset = nb::none(), filter_ids = nb::none(), orderings = nb::none(),
             duplicate_features_subset = nb::none(), primary_ids = nb::none();
  static constexpr auto fields() {
    using T = IdentifySoloDatasetIssuesPipeline;
    return std::array{
        Field<T>{"dataset", &T::dataset}, Field<T>{"filter_ids", &T::filter_ids}, Field<T>{"orderings", &T::orderings},
        Field<T>{"duplicate_features_subset", &T::duplicate_features_subset}, Field<T>{"primary_ids", &T::primary_ids}};
  }
};

}  // namespace pellar::core::pipelines::py
