#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::implementations::runners {

// What the test runner decides from a test's names alone: whether the library road may
// call the snapshot operation a test names, which tests compare a model's training data
// with its validation data, and the name of the stand-in target of a table tested whole.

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
