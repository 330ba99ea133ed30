/*
 * Checks the tables of scan kinds and scan rows for rules the compiler cannot enforce: unique
 * names, lookups that lead back to the table's own entry, fields that are set together, and texts
 * that stored runs depend on. Most tests walk a whole table, so a newly added row is checked
 * without further work here. A row names its kind, its class if it has one, and its defaults; the
 * metric scans are then checked to read that same row. Several texts and counts are fixed on
 * purpose, so adding or renaming an entry can mean changing them here.
 */
#include "core/snapshots/scan_registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "common/errors.hpp"
#include "core/snapshots/metric_scan_members.hpp"

namespace pellar::core::snapshots {
namespace {

TEST(ScanTypes, StoredTextsAreTheNamesSpacedOutButForTheLaterKinds) {
  // The later kinds keep their names as stored texts; every other kind's underscores are spaces.
  const std::set<std::string> kept = {"DISTRIBUTION_CHANGE", "DUPLICATE_ROWS", "MIXED_DATATYPES"};
  // Sets drop duplicates, so comparing their sizes with the table's after the loop shows whether
  // two kinds share a name or a stored text.
  std::set<std::string> names, values;
  for (const ScanTypeEntry& entry : scan_types()) {
    std::string spaced = entry.name;
    if (!kept.contains(spaced)) {
      for (char& c : spaced) c = c == '_' ? ' ' : c;
    }
    EXPECT_EQ(entry.value, spaced);
    names.insert(entry.name);
    values.insert(entry.value);
  }
  EXPECT_EQ(names.size(), scan_types().size());
  EXPECT_EQ(values.size(), scan_types().size());
  EXPECT_TRUE(names.contains("ACCURACY_METRICS_RCA"));
  EXPECT_TRUE(names.contains("MISSING_DATA"));
}

TEST(ScanTypes, EachKindIsItsOwnEntryAndTheGroupsAreTheFirstEleven) {
  std::size_t grouped = 0;
  for (std::size_t i = 0; i < scan_types().size(); ++i) {
    const ScanTypeEntry& entry = scan_types()[i];
    // The table must be in the order of the enum: entry i has the kind whose number is i. A kind
    // added to only one of them, or in another place, fails here.
    EXPECT_EQ(static_cast<std::size_t>(entry.kind), i) << entry.name;
    // Addresses are compared, so the lookup must return the table's own entry and not an equal
    // copy.
    EXPECT_EQ(&scan_type(entry.kind), &entry);
    if (entry.group != nullptr) {
      // grouped counts the entries with a group so far and equals i only while there was no gap.
      // If entry 4 had no group and entry 5 had one, grouped would be 4 at i = 5 and the check
      // would fail.
      EXPECT_EQ(grouped, i) << entry.name << ": the grouped kinds come first";
      ++grouped;
    }
  }
  EXPECT_EQ(grouped, 11u);
  EXPECT_STREQ(scan_type(ScanKind::kLeakageSources).group, "Leakage");
  EXPECT_STREQ(scan_type(ScanKind::kDataIssues).group, "Data");
}

TEST(ScanRegistry, NamesAreUniqueAndEachResolvesToItsRow) {
  std::set<std::string> operations, classes;
  for (const ScanRow& row : scan_rows()) {
    // insert reports false in second when the name is already there, which makes a repeated
    // operation fail at its own row.
    EXPECT_TRUE(operations.insert(row.operation).second) << row.operation;
    EXPECT_EQ(find_scan(row.operation), &row);
    EXPECT_EQ(&scan_row(row.operation), &row);
    // With the next check this makes module, class_name and subsystem all null or all set; a row
    // with only some of them would describe half a class.
    EXPECT_EQ((row.module == nullptr), (row.class_name == nullptr)) << row.operation;
    EXPECT_EQ((row.class_name == nullptr), (row.subsystem == nullptr)) << row.operation;
    if (row.class_name != nullptr) {
      EXPECT_TRUE(classes.insert(row.class_name).second) << row.class_name;
      EXPECT_EQ(&scan_row_of_class(row.class_name), &row);
      EXPECT_NE(row.scan_name, nullptr) << row.operation;
      EXPECT_EQ(scan_class_module(row), std::string("pellar_navlet.core.snapshots.snapshot_scans.") + row.module);
    }
    if (row.checked_as != nullptr) {
      // A search checks its arguments as a scan with a class does.
      EXPECT_NE(scan_row(row.checked_as).class_name, nullptr) << row.operation;
      // The borrowed row must want the same model and data, or the search's arguments would be
      // judged by the wrong requirements.
      EXPECT_EQ(scan_row(row.checked_as).model_data, row.model_data) << row.operation;
    }
  }
  // The lookups treat an unknown name differently: find_scan returns null for the caller to test,
  // while scan_row_of_class throws.
  EXPECT_EQ(find_scan("get_validator"), nullptr);
  EXPECT_EQ(find_scan(""), nullptr);
  EXPECT_THROW(scan_row_of_class("AbstractSnapshotScan"), common::NotFound);
}

TEST(ScanRegistry, AnUnknownNameIsRefusedNamingTheScans) {
  try {
    scan_row("scan_drift");
    // Reached only when nothing is thrown; without it, a lookup that accepted the unknown name
    // would pass this test.
    FAIL() << "no refusal";
  } catch (const common::NotFound& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("'scan_drift'"), std::string::npos) << text;
    EXPECT_NE(text.find("scan_drift_metrics, scan_target_drift_metrics"), std::string::npos) << text;
    // The full stop is part of the text looked for: scan_fingerprints has to close a sentence.
    EXPECT_NE(text.find("scan_fingerprints."), std::string::npos) << text;
  }
}

TEST(ScanRegistry, EveryKindIsRecordedByAScanButTwo) {
  std::set<ScanKind> used;
  for (const ScanRow& row : scan_rows()) used.insert(row.kind);
  // The recommender snapshot's accuracy scan records its own kind (it is no row of these),
  // and the bias scan has always been recorded as an accuracy scan, so no run is recorded as
  // BIAS_METRICS; the kind stays for the rows already stored.
  const std::set<ScanKind> unused = {ScanKind::kRecommenderMetrics, ScanKind::kBiasMetrics};
  for (const ScanTypeEntry& entry : scan_types()) {
    // The two truth values must agree, so the check works both ways: a kind no scan records fails
    // unless it is listed as unused, and a listed one fails as soon as a scan records it.
    EXPECT_EQ(used.contains(entry.kind), !unused.contains(entry.kind)) << entry.name;
  }
}

TEST(ScanRegistry, StoredNamesAndDefaultsStayAsTheyWere) {
  struct Case {
    const char* operation;
    const char* kind;
    const char* scan_name;
    bool comparison;
  };
  // Runs already stored carry these texts: a kind shared or a name not the operation's is kept.
  const Case cases[] = {
      {"scan_bias_metrics", "ACCURACY_METRICS", "scan_bias_metrics", false},
      {"scan_outliers", "OUTLIER", "outlier_scan", false},
      {"unknown_missing_categories_scan", "MISSING_DATA", "missing_or_unknown_feature_category", false},
      {"scan_distribution_change", "DISTRIBUTION_CHANGE", "scan_distribution_change_metrics", false},
      {"scan_target_leakage_comparison", "LEAKAGE_SOURCES", "scan_target_leakage", true},
      {"scan_target_drift_metrics_rca", "DRIFT_METRICS_RCA", "scan_target_drift_metrics_rca", true},
      {"scan_fingerprints", "DATA_ISSUES", nullptr, false},
  };
  for (const Case& c : cases) {
    const ScanRow& row = scan_row(c.operation);
    EXPECT_STREQ(scan_kind_name(c.operation), c.kind) << c.operation;
    if (c.scan_name == nullptr) {
      EXPECT_EQ(row.scan_name, nullptr) << c.operation;
    } else {
      EXPECT_STREQ(row.scan_name, c.scan_name) << c.operation;
    }
    EXPECT_EQ(row.model_data == ModelTestData::kComparison, c.comparison) << c.operation;
  }
  // The defaults are optionals: the two thresholds must be present to be read, while
  // scan_drift_metrics must have no default for the lower side at all.
  EXPECT_EQ(*scan_row("scan_outliers").defaults.threshold, 3.0);
  EXPECT_EQ(*scan_row("scan_leakage").defaults.threshold, 0.9);
  EXPECT_FALSE(scan_row("scan_drift_metrics").defaults.ignore_lower.has_value());
}

TEST(ScanRegistry, TheMetricScansReadTheirRows) {
  for (const char* name : {"AccuracyMetricScan", "BiasMetricScan", "DistributionChangeMetricScan",
                           "CategoricalDataMetricsScan", "MixedDatatypesMetricScan"}) {
    const MetricScanMember& member = member_named(name);
    // The same address means that the metric scan holds no copy of its row, so a default changed
    // in the table reaches the scan as well.
    EXPECT_EQ(&member.row(), &scan_row_of_class(name));
    // Every metric scan has its default interval and sides in its row.
    EXPECT_TRUE(member.row().defaults.interval.has_value()) << name;
    EXPECT_TRUE(member.row().defaults.ignore_lower.has_value()) << name;
    EXPECT_TRUE(member.row().defaults.ignore_upper.has_value()) << name;
  }
}

TEST(ScanRegistry, OnlyTheDistributionChangeScanConfirmsTiedCrossingsBySplits) {
  for (const ScanRow& row : scan_rows()) {
    // The string_view makes this a comparison of texts; two const char pointers would be compared
    // by address. The named row must have the flag and every other row must lack it.
    EXPECT_EQ(row.confirms_ties_by_splits, std::string_view(row.operation) == "scan_distribution_change")
        << row.operation;
  }
}

}  // namespace
}  // namespace pellar::core::snapshots
