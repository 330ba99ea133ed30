#pragma once

#include <string>

#include "common/py/nb.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/call_arguments.hpp"
#include "core/datasets/py/column_store.hpp"

namespace pellar::core::datasets::py {

// The members of `BasePandasDatasetMixin`: a dataset held as pandas frames and series in
// the instance's own attributes (`_x_train`, `_all_data`, `_eval_cache` ...), so that the
// user's frames stay the source of truth, with a native column store (`_native`) that
// serves conditions, counts and statistics. Each member is a native function bound as a
// method of the Python classes assembled in pandas_dataset_classes.cpp.

// --- construction (pandas_dataset_init.cpp)

/// The twenty parameters of the mixin's constructor, in order.
std::span<const ParameterSpec> base_parameters();

/// The mixin's construction with bound arguments (the twenty of `base_parameters`).
void base_init(nb::handle self, const BoundArguments& arguments);

/// `BasePandasDatasetMixin.__init__(self, **kwargs)`.
void mixin_init(nb::handle self, nb::args args, nb::kwargs kwargs);

/// A split part of `rows` values: the part itself, or missing values when it is empty.
nb::object padded_part(nb::handle part, std::int64_t rows);

/// Rows of `parts` stacked, relabelled 0..n-1; parts without rows are left out unless all are.
nb::object stack_parts(nb::list parts);

/// "[" + "'a', 'b'" + "]" and "{" ... "}" renderings of names.
std::string list_notation(nb::handle names);
std::string set_notation(nb::handle names);

// --- accessors (pandas_dataset_accessors.cpp)

/// The forty-five properties (two with setters), in declaration order, for the class assembly.
void add_accessor_properties(nb::dict members);

bool is_target_categorical(nb::handle self);
bool is_target_continuous(nb::handle self);
bool is_numerical(nb::handle self, nb::handle afeature);
bool is_categorical_feature(nb::handle self, nb::handle afeature);
bool is_continuous_feature(nb::handle self, nb::handle afeature);
bool is_id_feature(nb::handle self, nb::handle afeature);
bool is_date_feature(nb::handle self, nb::handle afeature);
nb::tuple get_restricted_features(nb::handle self);
nb::object get_dataset_history(nb::handle self);
nb::object get_dataset_checksum(nb::handle self);
nb::object to_dataframe(nb::handle self);

/// `property(getter[, setter])` of native functions.
nb::object make_property(nb::object getter, nb::object setter = nb::object());

/// The stored column store of a dataset.
ColumnStore& column_store(nb::handle self);

/// The Python `DatasetSegment` member of a native segment, and back.
nb::object segment_object(DatasetSegment segment);
DatasetSegment segment_of(nb::handle segment);

// --- conditions, columns and statistics (pandas_dataset_columns.cpp)

nb::object get_eval(nb::handle self, nb::handle segment, nb::handle condition);
nb::object feature(nb::handle self, nb::handle name, nb::handle mask);
nb::object feature_training(nb::handle self, nb::handle name, nb::handle mask);
nb::object feature_validation(nb::handle self, nb::handle name, nb::handle mask);
nb::object feature_testing(nb::handle self, nb::handle name, nb::handle mask);
nb::object get_segment_data(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
std::int64_t filter_count(nb::handle self, nb::handle condition, nb::handle dataset_segment);
nb::tuple get_feature_categories(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
bool all_identical(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
nb::object median(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
nb::object mean(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
nb::list quantiles(nb::handle self, nb::handle name, nb::handle quantile_vals, nb::handle dataset_segment,
                   nb::handle mask);
nb::object feature_min(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
nb::object feature_max(nb::handle self, nb::handle name, nb::handle dataset_segment, nb::handle mask);
nb::object feature_combined_std(nb::handle self, nb::handle other_dataset, nb::handle name,
                                nb::handle dataset_segment, nb::handle mask);

/// The rows of `series` (labels kept) where `mask` (a boolean Series or array) holds.
nb::object select_rows(nb::handle series, nb::handle mask);

/// The stored mask of `condition` on a segment as native bytes.
Mask segment_mask(nb::handle self, nb::handle segment, nb::handle condition);

// --- profiles and histogram (pandas_dataset_profiles.cpp)

nb::object get_feature_profile(nb::handle self, nb::handle afeature, nb::handle feature_vals, nb::handle atype,
                               nb::handle condition);
nb::object generate_data_profile(nb::handle self, nb::handle group_by);
nb::list histogram(nb::handle self, nb::handle feature_name, nb::handle bins);

/// The histogram of one column (a Series) as the datasets chart it.
nb::list column_histogram(nb::handle column, nb::handle bins);

// --- row checks and metric parameters (pandas_dataset_checks.cpp)

nb::object check_column_ordering_violations(nb::handle self, nb::handle gt_feature, nb::handle lt_feature,
                                            nb::handle ids);
nb::object check_duplicate_row_violations(nb::handle self, nb::handle duplicate_features_subset, nb::handle ids);
nb::object check_missing_ids(nb::handle self, nb::handle id_feature, nb::handle primary_ids);
nb::tuple get_metric_calculation_params(nb::handle self, nb::handle mask);

/// Record ids "name=value|..." of every row of `frame` from the columns `ids`, values
/// written as they stand in a row of the whole frame.
nb::list record_ids(nb::handle frame, nb::handle ids);

/// The ids given to a row check: `ids`, or the id feature names when none; each must be
/// an id feature ("X is not a valid id feature.").
nb::list checked_ids(nb::handle self, nb::handle ids);

/// The rows of `frame` where `column lt` > `column gt` (a direct comparison; a missing value
/// on either side is never a violation).
Mask ordering_violations(nb::handle frame, nb::handle lt_feature, nb::handle gt_feature);

}  // namespace pellar::core::datasets::py
