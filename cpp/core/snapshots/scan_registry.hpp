#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::snapshots {

// The one table of a snapshot's scans: a row per scan operation (its name, which is also its
// configuration section and the test name the daemon runs it by; the kind recorded with its
// run; the scan class it runs and that class's module; whether the daemon hands a model
// test its training data as the dataset; its default thresholds), and the kinds of scan
// with their stored texts. The snapshot operations, the SnapshotScanType enumeration and
// its groups, the binders' class and module names and the daemon's test road are all made
// from these rows, so that a new scan is one row here and its kernel and class.

/// The kinds of scan a run is recorded as, in the order SnapshotScanType lists them.
enum class ScanKind : std::uint8_t {
  kAccuracyMetricsRca,
  kAccuracyMetrics,
  kBiasMetricsRca,
  kBiasMetrics,
  kBiasSources,
  kConceptDriftMetricsRca,
  kConceptDriftMetrics,
  kDataIssues,
  kDriftMetricsRca,
  kDriftMetrics,
  kLeakageSources,
  kRecommenderMetrics,
  kSparsity,
  kMissingData,
  kOutlier,
  kDistributionChange,
  kDuplicateRows,
  kMixedDatatypes,
};

/// One kind of scan: its member name, the text stored for it (the database's scantype rows
/// hold exactly these) and the group the result views file it under (none for the later
/// kinds, which no view groups).
struct ScanTypeEntry {
  ScanKind kind;
  const char* name;
  const char* value;
  const char* group;  // nullptr: not grouped
};

/// Every kind, in the order the enumeration lists them.
std::span<const ScanTypeEntry> scan_types();

/// The entry of `kind`.
const ScanTypeEntry& scan_type(ScanKind kind);

/// A scan operation's defaults where its options have them.
struct ScanDefaults {
  /// The default of its one threshold option (`threshold`, `leakage_threshold`).
  std::optional<double> threshold;
  /// The interval its metrics are tested with where neither the caller nor the shared
  /// default table names one.
  std::optional<Interval> interval;
  /// The defaults of `ignore_lower_threshold` / `ignore_upper_threshold`; unset: the option
  /// defaults to None (each measure is tested on its own side).
  std::optional<bool> ignore_lower;
  std::optional<bool> ignore_upper;
};

/// Which of a snapshot's datasets a daemon test of a model fills from the model's data.
enum class ModelTestData : std::uint8_t {
  kValidation,  ///< the dataset is the model's validation data
  kComparison,  ///< the training data is the dataset, the validation data the comparison
};

/// One scan operation of a snapshot.
struct ScanRow {
  /// The snapshot's operation, its configuration section and the daemon's test name.
  const char* operation;
  ScanKind kind;
  /// The name its run is recorded under (a scan class's SCAN_NAME, which is also the
  /// configuration section of the class's `execute`); nullptr: the run records none.
  const char* scan_name;
  /// The module of its scan class under `pellar_navlet.core.snapshots.snapshot_scans`, and
  /// the class; nullptr for an operation that runs a pipeline.
  const char* module;
  const char* class_name;
  /// The part of the library the class belongs to, named in the refusal when it is missing.
  const char* subsystem;
  /// The operation whose scan class checks this one's arguments (a segment search checks
  /// them as its scan does); nullptr: none.
  const char* checked_as;
  ModelTestData model_data;
  /// A daemon test of a model whose labels are classes (predicted against true classes, or
  /// measures that read the target as classes).
  bool compares_classes;
  ScanDefaults defaults;
  /// Its scan class reads its datasets' columns as pandas objects (a column as a Series, a
  /// split's length), so that it runs on pandas datasets only.
  bool pandas_only;
  /// Its Anderson-Darling issues at the default level, on features of few distinct values,
  /// are kept only where random splits of the two samples' pooled values confirm them: the
  /// test's tabled levels are those of continuous data.
  bool confirms_ties_by_splits;
};

/// Every scan operation of a snapshot, in the order the daemon's test road lists them.
std::span<const ScanRow> scan_rows();

/// The row of the operation `operation`, or nullptr.
const ScanRow* find_scan(std::string_view operation);

/// The row of the operation `operation` (NotFound, naming the operations there are, when
/// none is).
const ScanRow& scan_row(std::string_view operation);

/// The row whose scan class is `class_name` (NotFound when none is).
const ScanRow& scan_row_of_class(std::string_view class_name);

/// The public module path of the row's scan class.
std::string scan_class_module(const ScanRow& row);

/// The member name of the kind `operation` is recorded as.
const char* scan_kind_name(std::string_view operation);

}  // namespace pellar::core::snapshots
