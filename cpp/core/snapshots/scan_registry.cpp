/*
 * Keeps two constant tables, one of scan kinds and one of scan operations, and answers lookups
 * over them. A caller starts from an operation name or a scan class name and gets that operation's
 * row; the row's kind then leads to the matching entry of the kind table. Rows are built at
 * compile time by small helpers, one for scans that run a class and one for those that run a
 * pipeline, so nothing has to be registered or initialised before a lookup. Results are views,
 * pointers or references into these tables, so they stay valid for the whole program and nobody
 * frees them. The strict lookups throw `common::NotFound` on an unknown name, while `find_scan`
 * returns null.
 */
#include "core/snapshots/scan_registry.hpp"

#include <algorithm>

#include "common/errors.hpp"

namespace pellar::core::snapshots {
namespace {

// Subsystem labels for the rows that run a class. Pipeline rows carry a null subsystem, so code
// that reads the field has to allow for that.
constexpr const char* kDataQuality = "data-quality scans and expectations";
constexpr const char* kDrift = "drift and leakage scans";
constexpr const char* kMetrics = "snapshot scan framework and metric scans";

// `scan_type` uses the numeric value of a `ScanKind` as the index into this array, so the entries
// must stand in the order of the enum's values, with no gap. A kind inserted in one place but not
// in the other would shift every later lookup to a wrong entry without an error. The last field is
// null for the kinds from `kRecommenderMetrics` on, so test it before making a string of it.
constexpr ScanTypeEntry kScanTypes[] = {
    {ScanKind::kAccuracyMetricsRca, "ACCURACY_METRICS_RCA", "ACCURACY METRICS RCA", "Accuracy"},
    {ScanKind::kAccuracyMetrics, "ACCURACY_METRICS", "ACCURACY METRICS", "Accuracy"},
    {ScanKind::kBiasMetricsRca, "BIAS_METRICS_RCA", "BIAS METRICS RCA", "Bias"},
    {ScanKind::kBiasMetrics, "BIAS_METRICS", "BIAS METRICS", "Bias"},
    {ScanKind::kBiasSources, "BIAS_SOURCES", "BIAS SOURCES", "Bias"},
    {ScanKind::kConceptDriftMetricsRca, "CONCEPT_DRIFT_METRICS_RCA", "CONCEPT DRIFT METRICS RCA", "Drift"},
    {ScanKind::kConceptDriftMetrics, "CONCEPT_DRIFT_METRICS", "CONCEPT DRIFT METRICS", "Drift"},
    {ScanKind::kDataIssues, "DATA_ISSUES", "DATA ISSUES", "Data"},
    {ScanKind::kDriftMetricsRca, "DRIFT_METRICS_RCA", "DRIFT METRICS RCA", "Drift"},
    {ScanKind::kDriftMetrics, "DRIFT_METRICS", "DRIFT METRICS", "Drift"},
    {ScanKind::kLeakageSources, "LEAKAGE_SOURCES", "LEAKAGE SOURCES", "Leakage"},
    {ScanKind::kRecommenderMetrics, "RECOMMENDER_METRICS", "RECOMMENDER METRICS", nullptr},
    {ScanKind::kSparsity, "SPARSITY", "SPARSITY", nullptr},
    {ScanKind::kMissingData, "MISSING_DATA", "MISSING DATA", nullptr},
    {ScanKind::kOutlier, "OUTLIER", "OUTLIER", nullptr},
    {ScanKind::kDistributionChange, "DISTRIBUTION_CHANGE", "DISTRIBUTION_CHANGE", nullptr},
    {ScanKind::kDuplicateRows, "DUPLICATE_ROWS", "DUPLICATE_ROWS", nullptr},
    {ScanKind::kMixedDatatypes, "MIXED_DATATYPES", "MIXED_DATATYPES", nullptr},
};

// Short names for the table below. `kValidation` is also the default of both row builders, so a
// row that names no model data gets it; the rows that need the comparison data have to say so.
constexpr ModelTestData kValidation = ModelTestData::kValidation;
constexpr ModelTestData kComparison = ModelTestData::kComparison;

// A scan class's row.
constexpr ScanRow class_scan(const char* operation, ScanKind kind, const char* scan_name, const char* module,
                             const char* class_name, const char* subsystem, ModelTestData data = kValidation,
                             bool compares_classes = false, ScanDefaults defaults = {}, bool pandas_only = false) {
  // Value-initialised, so a field later added to `ScanRow` but not assigned here holds its default
  // rather than an indeterminate value.
  ScanRow row{};
  row.operation = operation;
  row.kind = kind;
  row.scan_name = scan_name;
  row.module = module;
  row.class_name = class_name;
  row.subsystem = subsystem;
  row.checked_as = nullptr;
  row.model_data = data;
  row.compares_classes = compares_classes;
  row.defaults = defaults;
  row.pandas_only = pandas_only;
  row.confirms_ties_by_splits = false;
  return row;
}

// The row with its Anderson-Darling crossings on few distinct values confirmed by random splits.
constexpr ScanRow confirming_ties(ScanRow row) {
  // `row` is a by-value copy, so this wraps a finished `class_scan` row inside the table's
  // initialiser. It is the one place that sets the flag to true; both builders leave it false.
  row.confirms_ties_by_splits = true;
  return row;
}

// The row of an operation that runs a pipeline (recorded as `scan_name`).
constexpr ScanRow pipeline_scan(const char* operation, ScanKind kind, const char* scan_name,
                                const char* checked_as = nullptr, ModelTestData data = kValidation,
                                ScanDefaults defaults = {}) {
  // Filled by position, so it depends on the order of the fields in `ScanRow`. The three nulls are
  // the module, class name and subsystem; as neighbouring fields are of the same pointer type,
  // swapping two of them would still compile. `checked_as`, where given, is the operation name of
  // another row: `scan_drift_metrics_rca` points to `scan_drift_metrics`.
  return {operation, kind, scan_name, nullptr, nullptr, nullptr, checked_as, data, false, defaults, false, false};
}

// Defaults for a scan with a single limit. The interval and both ignore flags stay empty, which a
// reader can tell apart from a flag set to false.
constexpr ScanDefaults threshold(double value) { return {value, std::nullopt, std::nullopt, std::nullopt}; }

// Defaults for a scan judged against an interval, with no single threshold. The two flags switch
// off one side each: accuracy passes {0.5, 1.0} with false and true, so its lower bound is tested
// and a value such as 0.45 lies on the tested side. Both flags are plain bools, so mind their
// order.
constexpr ScanDefaults metric_defaults(Interval interval, bool ignore_lower, bool ignore_upper) {
  return {std::nullopt, interval, ignore_lower, ignore_upper};
}

// Bias metrics are gaps between groups: a large one is the finding, so the upper side is
// tested. Distribution-change metrics are p-values: p >= 0.05 is admitted and the lower side
// tested. Categorical-data metrics count comparison categories the base lacks and a mixed
// column shows as a value above the check's interval: the upper side is tested.
constexpr ScanRow kScanRows[] = {
    class_scan("scan_accuracy_metrics", ScanKind::kAccuracyMetrics, "scan_accuracy_metrics", "accuracy_scans",
               "AccuracyMetricScan", kMetrics, kValidation, true, metric_defaults({0.5, 1.0}, false, true)),
    // Recorded as an accuracy scan, as it always was: stored runs read it so.
    class_scan("scan_bias_metrics", ScanKind::kAccuracyMetrics, "scan_bias_metrics", "bias_metrics_scans",
               "BiasMetricScan", kMetrics, kValidation, false, metric_defaults({0.0, 0.1}, true, false)),
    class_scan("scan_drift_metrics", ScanKind::kDriftMetrics, "scan_drift_metrics", "drift_metrics_scan",
               "DriftMetricScan", kDrift, kComparison),
    class_scan("scan_target_drift_metrics", ScanKind::kDriftMetrics, "scan_target_drift_metrics", "drift_metrics_scan",
               "TargetDriftMetricScan", kDrift, kComparison, true),
    class_scan("scan_concept_drift_metrics", ScanKind::kConceptDriftMetrics, "scan_concept_drift_metrics",
               "concept_drift_metrics_scan", "ConceptDriftMetricScan", kDrift, kComparison, true, {}, true),
    class_scan("scan_target_leakage", ScanKind::kLeakageSources, "scan_target_leakage", "leakage_scans",
               "TargetLeakageScan", kDrift, kValidation, false, threshold(0.9), true),
    class_scan("scan_demographic_leakage", ScanKind::kLeakageSources, "scan_demographic_leakage", "leakage_scans",
               "DemographicLeakageScan", kDrift, kValidation, false, threshold(0.9), true),
    class_scan("scan_sparsity", ScanKind::kSparsity, "scan_sparsity", "sparsity_scans", "SparsityScan", kDataQuality,
               kValidation, false, threshold(0.9)),
    class_scan("scan_outliers", ScanKind::kOutlier, "outlier_scan", "outlier_scans", "OutlierScan", kDataQuality,
               kValidation, false, threshold(3.0)),
    class_scan("scan_missing_data", ScanKind::kMissingData, "scan_missing_data", "missing_data_scans",
               "MissingDataScan", kDataQuality, kValidation, false, threshold(0.9)),
    class_scan("unknown_missing_categories_scan", ScanKind::kMissingData, "missing_or_unknown_feature_category",
               "missing_unknown_feature_scan", "MissingUnknownFeatureCategoryScan", kDataQuality),
    confirming_ties(class_scan("scan_distribution_change", ScanKind::kDistributionChange,
                               "scan_distribution_change_metrics", "distribution_change_snapshot",
                               "DistributionChangeMetricScan", kMetrics, kValidation, false,
                               metric_defaults({0.05, 1.0}, false, true), true)),
    class_scan("scan_categorical_data_metrics", ScanKind::kDataIssues, "scan_categorical_data_metrics",
               "categorical_data_metrics_scan", "CategoricalDataMetricsScan", kMetrics, kValidation, false,
               metric_defaults({0.0, 1.0}, true, false)),
    class_scan("scan_mixed_datatypes", ScanKind::kMixedDatatypes, "scan_mixed_datatypes_metrics",
               "mixed_datatypes_scan", "MixedDatatypesMetricScan", kMetrics, kValidation, false,
               metric_defaults({0.0, 1.0}, true, false), true),
    class_scan("scan_duplicate_rows", ScanKind::kDuplicateRows, "scan_duplicate_rows", "duplicate_row_scans",
               "DatasetDuplicateRowScan", kDataQuality),
    pipeline_scan("scan_accuracy_metrics_rca", ScanKind::kAccuracyMetricsRca, "scan_accuracy_metrics_rca",
                  "scan_accuracy_metrics"),
    pipeline_scan("scan_bias_metrics_rca", ScanKind::kBiasMetricsRca, "scan_bias_metrics_rca", "scan_bias_metrics"),
    pipeline_scan("scan_drift_metrics_rca", ScanKind::kDriftMetricsRca, "scan_drift_metrics_rca", "scan_drift_metrics",
                  kComparison),
    pipeline_scan("scan_target_drift_metrics_rca", ScanKind::kDriftMetricsRca, "scan_target_drift_metrics_rca",
                  "scan_target_drift_metrics", kComparison),
    pipeline_scan("scan_concept_drift_metrics_rca", ScanKind::kConceptDriftMetricsRca, "scan_concept_drift_metrics_rca",
                  "scan_concept_drift_metrics", kComparison),
    pipeline_scan("scan_bias_sources", ScanKind::kBiasSources, "scan_bias_sources"),
    pipeline_scan("scan_leakage", ScanKind::kLeakageSources, "scan_leakage", nullptr, kValidation, threshold(0.9)),
    // Recorded under the target leakage scan's name, as it always was.
    pipeline_scan("scan_target_leakage_comparison", ScanKind::kLeakageSources, "scan_target_leakage", nullptr,
                  kComparison, threshold(0.9)),
    pipeline_scan("scan_data_issues", ScanKind::kDataIssues, "scan_data_issues"),
    pipeline_scan("scan_expectations", ScanKind::kDataIssues, nullptr),
    // Runs as the expectations scan of the suite it builds.
    pipeline_scan("scan_data_changes", ScanKind::kDataIssues, nullptr),
    pipeline_scan("scan_fingerprints", ScanKind::kDataIssues, nullptr),
};

// Joins the operations in table order for the error text of `scan_row`. The separator goes before
// each name but the first, when `names` is still empty, so there is no trailing comma.
std::string operation_names() {
  std::string names;
  for (const ScanRow& row : kScanRows) names += std::string(names.empty() ? "" : ", ") + row.operation;
  return names;
}

}  // namespace

std::span<const ScanTypeEntry> scan_types() { return kScanTypes; }

// Indexes without a bounds check: `kind` must be an enum value that has an entry in `kScanTypes`.
const ScanTypeEntry& scan_type(ScanKind kind) { return kScanTypes[static_cast<std::size_t>(kind)]; }

std::span<const ScanRow> scan_rows() { return kScanRows; }

// Matches the `operation` field exactly, case included, and not `scan_name`, which can differ or
// be shared: `scan_outliers` is found, its recorded name `outlier_scan` is not.
const ScanRow* find_scan(std::string_view operation) {
  const auto* found = std::find_if(std::begin(kScanRows), std::end(kScanRows),
                                   [&](const ScanRow& row) { return operation == row.operation; });
  return found == std::end(kScanRows) ? nullptr : found;
}

// For callers that need the row to exist: an unknown operation throws, with the known ones listed
// in the message.
const ScanRow& scan_row(std::string_view operation) {
  if (const ScanRow* row = find_scan(operation)) return *row;
  throw common::NotFound("No snapshot scan is named '" + std::string(operation) +
                         "'; the scans are: " + operation_names() + ".");
}

const ScanRow& scan_row_of_class(std::string_view class_name) {
  for (const ScanRow& row : kScanRows) {
    // Pipeline rows have no class, and comparing a `string_view` with a null pointer is undefined,
    // so the null test must come first.
    if (row.class_name != nullptr && class_name == row.class_name) return row;
  }
  throw common::NotFound("No snapshot scan runs the class '" + std::string(class_name) + "'.");
}

std::string scan_class_module(const ScanRow& row) {
  // A row without a module yields just the package prefix with its final dot, so the result names
  // a module only for class rows.
  return std::string("pellar_navlet.core.snapshots.snapshot_scans.") + (row.module != nullptr ? row.module : "");
}

// The kind comes from the row, not from the operation's name: `scan_bias_metrics` is stored with
// `kAccuracyMetrics` and so yields the accuracy entry's name. Throws as `scan_row` does for an
// unknown operation.
const char* scan_kind_name(std::string_view operation) { return scan_type(scan_row(operation).kind).name; }

}  // namespace pellar::core::snapshots
