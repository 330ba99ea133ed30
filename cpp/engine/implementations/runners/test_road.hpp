#pragma once

#include <cstddef>
#include <optional>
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

/// The snapshot operations a library-road test may name: the scan-class scans, the RCA
/// segment scans, the bias-source and leakage scans, and the data-issue, expectation and
/// fingerprint scans. Any other name (another member, a dunder name) finds no test.
bool is_snapshot_scan_operation(std::string_view name);

/// The tests whose model supplies its training data as the dataset and its validation
/// data as the comparison dataset.
bool is_comparison_test(std::string_view name);

/// "no_target", else "no_target_1", "no_target_2" ...: the first that is none of `columns`.
std::string stand_in_target_name(const std::vector<std::string>& columns);

}  // namespace pellar::engine::implementations::runners
