#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/entities/test_config/category.hpp"

namespace pellar::engine::implementations::runners {

// What the test runner decides from a test's names alone: the road a test takes, whether
// the library road may call the snapshot operation a test names, which tests compare a
// model's training data with its validation data, the name of the stand-in target of a
// table tested whole, and the texts of the refusals it raises.

/// How a test runs: natively over the recorded table, as an expectation on a snapshot's
/// validator, or as the snapshot operation it names.
enum class TestRoad { kNative, kExpectation, kSnapshotOperation };

/// The road of a test of that category (a category the runner does not know takes the
/// snapshot road).
TestRoad test_road(std::optional<entities::test_config::Category> category);

/// The error of an answer of `count` items where three tables are expected, in the words
/// of Python's unpacking; nothing for three.
std::optional<std::string> three_tables_error(std::size_t count);

/// The refusal of a test whose "dataset" names `id` (as Python writes it), an object that
/// the last scan of the script did not record.
std::string unrecorded_dataset_message(std::string_view id);

/// The snapshot operations a library-road test may name: those of the snapshot's scan rows
/// (the scan-class scans, the RCA segment scans, the bias-source and leakage scans, and the
/// data-issue, expectation and fingerprint scans). Any other name (another member, a dunder
/// name) finds no test.
bool is_snapshot_scan_operation(std::string_view name);

/// The tests whose model supplies its training data as the dataset and its validation
/// data as the comparison dataset, as their scan rows say.
bool is_comparison_test(std::string_view name);

/// The parameters that bind a test to recorded objects; they are taken out of the options
/// a test is called with.
std::span<const char* const> data_binding_keys();

/// Where a dataset of a model test comes from: left as the parameters built it, the model's
/// training data, the first of its validation data, or nothing.
enum class ModelData { kKept, kTraining, kValidation, kNothing };

struct ModelDataPlan {
  ModelData dataset = ModelData::kKept;
  ModelData comparison = ModelData::kKept;
};

/// What a test given a model fills from the model's recorded data: a comparison test both
/// datasets its parameters left empty (training, then validation data); any other test the
/// dataset alone (the validation data), dropping the comparison dataset with it.
ModelDataPlan model_data_plan(std::string_view test, bool has_dataset, bool has_comparison);

/// The refusal of a native test whose function is missing.
std::string not_implemented_message(std::string_view name);

/// The refusal of a test whose name is no snapshot operation it may call.
std::string no_test_message(std::string_view alias);

/// The refusal of a "label" parameter that is neither a text nor None (`type` as Python
/// writes the type).
std::string label_type_message(std::string_view type);

/// The first words of the error a dataset that cannot be built raises: the data's own
/// problem (a dataset or value error), or a failure of the conversion.
const char* dataset_failure_text(bool data_problem);

/// The first words of the error a model that cannot be read raises.
inline constexpr const char* kModelFailureText = "Failed to parse model to pellar 1.x format";

/// "no_target", else "no_target_1", "no_target_2" ...: the first that is none of `columns`.
std::string stand_in_target_name(const std::vector<std::string>& columns);

}  // namespace pellar::engine::implementations::runners
