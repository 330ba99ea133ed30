#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/sql/session.hpp"

namespace pellar::core::db {

/// One stored column of a row struct: its name and the member that holds it.
template <class Struct, class Member>
struct ColumnOf {
  std::string_view name;
  Member Struct::* member;
};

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

  static constexpr std::string_view table = "segment";
  static constexpr auto columns =
      std::tuple{ColumnOf<SegmentRow, std::string>{"name", &SegmentRow::name},
                 ColumnOf<SegmentRow, std::string>{"business_rule", &SegmentRow::business_rule},
                 ColumnOf<SegmentRow, StoredFloat>{"volume", &SegmentRow::volume},
                 ColumnOf<SegmentRow, StoredFloat>{"volume_percent_total", &SegmentRow::volume_percent_total},
                 ColumnOf<SegmentRow, std::string>{"metric_tag", &SegmentRow::metric_tag}};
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

  static constexpr std::string_view table = "issue";
  static constexpr auto columns =
      std::tuple{ColumnOf<IssueRow, std::string>{"issue", &IssueRow::issue},
                 ColumnOf<IssueRow, std::string>{"feature", &IssueRow::feature},
                 ColumnOf<IssueRow, std::string>{"metric", &IssueRow::metric},
                 ColumnOf<IssueRow, StoredFloat>{"metric_value", &IssueRow::metric_value},
                 ColumnOf<IssueRow, std::string>{"measure", &IssueRow::measure},
                 ColumnOf<IssueRow, StoredFloat>{"measure_value", &IssueRow::measure_value},
                 ColumnOf<IssueRow, StoredFloat>{"lower_threshold", &IssueRow::lower_threshold},
                 ColumnOf<IssueRow, StoredFloat>{"upper_threshold", &IssueRow::upper_threshold},
                 ColumnOf<IssueRow, std::string>{"value", &IssueRow::value},
                 ColumnOf<IssueRow, std::string>{"record", &IssueRow::record}};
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

  using R = IssueAggregateRow;
  static constexpr std::string_view table = "issueaggregate";
  static constexpr auto columns = std::tuple{ColumnOf<R, std::string>{"issue_name", &R::issue_name},
                                             ColumnOf<R, StoredFloat>{"feature_count", &R::feature_count},
                                             ColumnOf<R, StoredFloat>{"segment_count", &R::segment_count},
                                             ColumnOf<R, StoredFloat>{"issues_tested_count", &R::issues_tested_count},
                                             ColumnOf<R, StoredFloat>{"issues_found_count", &R::issues_found_count},
                                             ColumnOf<R, std::string>{"metric", &R::metric},
                                             ColumnOf<R, std::string>{"measure", &R::measure},
                                             ColumnOf<R, StoredFloat>{"lower_threshold", &R::lower_threshold},
                                             ColumnOf<R, StoredFloat>{"upper_threshold", &R::upper_threshold},
                                             ColumnOf<R, std::string>{"params", &R::params}};
};

struct MetricRow {
  std::optional<std::string> name;
  StoredFloat value;
  StoredFloat privileged;
  StoredFloat unprivileged;

  static constexpr std::string_view table = "metric";
  static constexpr auto columns =
      std::tuple{ColumnOf<MetricRow, std::optional<std::string>>{"name", &MetricRow::name},
                 ColumnOf<MetricRow, StoredFloat>{"value", &MetricRow::value},
                 ColumnOf<MetricRow, StoredFloat>{"privileged", &MetricRow::privileged},
                 ColumnOf<MetricRow, StoredFloat>{"unprivileged", &MetricRow::unprivileged}};
};

struct ScanResultRows {
  std::optional<std::string> config;  // JSON text; NULL without a configuration
  std::vector<SegmentRow> segments;
  std::vector<MetricRow> metrics;
  std::vector<IssueAggregateRow> aggregates;
  std::vector<IssueRow> issues;
};

/// How a pipeline's segment names its parent: the raw business rule of another segment.
struct SegmentRuleLinks {
  std::optional<std::string> raw_rule;
  std::optional<std::string> parent_rule;
};

/// Links the segments of one pipeline, `segments[first, first + links.size())`. The parent
/// of a segment is the first of the pipeline whose raw rule is its parent rule; segments are
/// known by their business rule, so the link goes from the last segment with the segment's
/// rule to the last one with the parent's.
void link_pipeline_parents(std::vector<SegmentRow>& segments, std::size_t first,
                           const std::vector<SegmentRuleLinks>& links);

/// The segments' names, in order.
std::vector<std::string> segment_names(const std::vector<SegmentRow>& segments);

/// The position of the first segment named `name`; nullopt when none is.
std::optional<std::size_t> segment_named(const std::vector<std::string>& names, std::string_view name);

/// The order in which the segments are inserted: each in list order, reaching first its
/// parent (and the parent's own), then its children in list order, depth first. Rows read
/// back by rowid come in this order.
std::vector<std::size_t> segment_insert_order(const std::vector<SegmentRow>& segments);

/// A key column of a row and its value (empty: NULL).
struct KeyValue {
  std::string_view column;
  std::string value;
};

/// The columns of `table` as a row, every one NULL.
common::sql::Row empty_row(std::string_view table);
/// Sets one column of a row of `table` (InvalidArgument when the table has no such column).
void set_column(common::sql::Row& row, std::string_view table, std::string_view column, common::sql::SqlValue value);

/// The column values of a row struct in its table's column order, with the keys given;
/// NaN stays NaN.
template <class RowStruct>
common::sql::Row values_of(const RowStruct& row, const std::vector<KeyValue>& keys = {}) {
  common::sql::Row values = empty_row(RowStruct::table);
  for (const KeyValue& key : keys) {
    if (!key.value.empty()) set_column(values, RowStruct::table, key.column, key.value);
  }
  auto one = [&](const auto& column) {
    const auto& value = row.*(column.member);
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
      set_column(values, RowStruct::table, column.name, value);
    } else if (value) {
      set_column(values, RowStruct::table, column.name, *value);
    }
  };
  std::apply([&](const auto&... column) { (one(column), ...); }, RowStruct::columns);
  return values;
}

/// Writes the results of the stored scan `scan_id`, each row with a new short id: the
/// configuration, segments, aggregates and metrics in one transaction, then the issues
/// `issues_per_transaction` at a time, each slice in a transaction of its own, so that no
/// writer holds the database's write lock for long. Every transaction is committed; the
/// caller rolls back the one that fails.
void store_scan_results(common::sql::Session& session, const std::string& scan_id, const ScanResultRows& rows,
                        std::size_t issues_per_transaction);

}  // namespace pellar::core::db
