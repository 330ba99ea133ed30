#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sql/session.hpp"

namespace pellar::core::db {

// The rows a finished scan stores beside its own: the configuration it ran with, its
// segments (linked to their parents), metrics, issue aggregates and issues (linked to their
// segment), as plain values. Each row is written in its table's column order through the
// schema's declarations, every value bound.

/// A FLOAT column's value; NaN is kept here and stored as NULL (SQLite keeps no NaN).
using StoredFloat = std::optional<double>;

struct SegmentRow {
  std::string name;
  std::string business_rule;
  StoredFloat volume;
  StoredFloat volume_percent_total;
  std::string metric_tag;
  std::optional<std::size_t> parent;  // the parent's position in the same list
};

struct IssueRow {
  std::string issue;
  std::string feature;
  std::string metric;
  StoredFloat metric_value;
  std::string measure;
  StoredFloat measure_value;
  StoredFloat lower_threshold;
  StoredFloat upper_threshold;
  std::string value;
  std::string record;
  std::optional<std::size_t> segment;  // the position of its segment among the scan's
};

struct IssueAggregateRow {
  std::string issue_name;
  StoredFloat feature_count;
  StoredFloat segment_count;
  StoredFloat issues_tested_count;
  StoredFloat issues_found_count;
  std::string metric;
  std::string measure;
  StoredFloat lower_threshold;
  StoredFloat upper_threshold;
  std::string params;  // JSON text
};

struct MetricRow {
  std::optional<std::string> name;
  StoredFloat value;
  StoredFloat privileged;
  StoredFloat unprivileged;
};

struct ScanResultRows {
  std::optional<std::string> config;  // JSON text; NULL without a configuration
  std::vector<SegmentRow> segments;
  std::vector<MetricRow> metrics;
  std::vector<IssueAggregateRow> aggregates;
  std::vector<IssueRow> issues;
};

/// The position of the first segment named `name`; nullopt when none is.
std::optional<std::size_t> segment_named(const std::vector<std::string>& names, std::string_view name);

/// The order in which the segments are inserted: each in list order, reaching first its
/// parent (and the parent's own), then its children in list order, depth first. Rows read
/// back by rowid come in this order.
std::vector<std::size_t> segment_insert_order(const std::vector<SegmentRow>& segments);

/// The column values of a row in its table's column order. The keys (`id`, `scan_id` and
/// the links) are those given, NULL when empty; NaN stays NaN.
common::sql::Row segment_values(const SegmentRow& row, const std::string& id = {}, const std::string& scan_id = {},
                                const std::string& parent_id = {});
common::sql::Row issue_values(const IssueRow& row, const std::string& id = {}, const std::string& scan_id = {},
                              const std::string& segment_id = {});
common::sql::Row issue_aggregate_values(const IssueAggregateRow& row, const std::string& id = {},
                                        const std::string& scan_id = {});
common::sql::Row metric_values(const MetricRow& row, const std::string& id = {}, const std::string& scan_id = {});

/// Writes the results of the stored scan `scan_id`, each row with a new short id: the
/// configuration, segments, aggregates and metrics in one transaction, then the issues
/// `issues_per_transaction` at a time, each slice in a transaction of its own, so that no
/// writer holds the database's write lock for long. Every transaction is committed; the
/// caller rolls back the one that fails.
void store_scan_results(common::sql::Session& session, const std::string& scan_id, const ScanResultRows& rows,
                        std::size_t issues_per_transaction);

}  // namespace pellar::core::db
