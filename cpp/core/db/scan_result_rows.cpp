#include "core/db/scan_result_rows.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/sql/encoding.hpp"
#include "core/db/schema.hpp"
#include "core/db/table_sql.hpp"

namespace pellar::core::db {
namespace {

using common::sql::Row;
using common::sql::SqlValue;

// A row of one table being filled by column name; columns left unset are NULL.
class RowOf {
 public:
  explicit RowOf(std::string_view table) : table_(*find_table(table)), row_(table_.columns.size()) {}

  RowOf& text(std::string_view column, const std::string& value) { return set(column, value); }
  RowOf& key(std::string_view column, const std::string& value) {
    if (value.empty()) return *this;
    return set(column, value);
  }
  RowOf& text(std::string_view column, const std::optional<std::string>& value) {
    if (!value) return *this;
    return set(column, *value);
  }
  RowOf& number(std::string_view column, const StoredFloat& value) {
    if (!value) return *this;
    return set(column, *value);
  }
  Row done() { return std::move(row_); }

 private:
  RowOf& set(std::string_view column, SqlValue value) {
    const std::size_t index = table_.column_index(column);
    if (index == npos)
      throw common::InvalidArgument("No column " + std::string(column) + " in " + std::string(table_.name));
    row_[index] = std::move(value);
    return *this;
  }

  const TableSpec& table_;
  Row row_;
};

// The values as they are bound: NaN is NULL.
Row bound(Row row) {
  for (SqlValue& value : row) {
    if (const auto* number = std::get_if<double>(&value); number != nullptr && std::isnan(*number)) {
      value = std::monostate{};
    }
  }
  return row;
}

void insert_all(common::sql::Session& session, std::string_view table, std::vector<Row> rows) {
  if (rows.empty()) return;
  for (Row& row : rows) row = bound(std::move(row));
  session.execute_many(insert_statement(*find_table(table)), rows);
}

std::vector<std::string> new_ids(std::size_t count) {
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ids.push_back(common::sql::short_uuid());
  return ids;
}

template <class Index>
const std::string& id_at(const std::vector<std::string>& ids, const Index& index) {
  static const std::string none;
  return index && *index < ids.size() ? ids[*index] : none;
}

}  // namespace

std::optional<std::size_t> segment_named(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

std::vector<std::size_t> segment_insert_order(const std::vector<SegmentRow>& segments) {
  const std::size_t n = segments.size();
  std::vector<std::vector<std::size_t>> related(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (segments[i].parent && *segments[i].parent < n) related[i].push_back(*segments[i].parent);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (segments[i].parent && *segments[i].parent < n) related[*segments[i].parent].push_back(i);
  }
  // Pushed in reverse, so that segments pop in the order they are listed.
  std::vector<std::size_t> stack(n);
  for (std::size_t i = 0; i < n; ++i) stack[i] = n - 1 - i;
  std::vector<bool> seen(n, false);
  std::vector<std::size_t> order;
  order.reserve(n);
  while (!stack.empty()) {
    const std::size_t node = stack.back();
    stack.pop_back();
    if (seen[node]) continue;
    seen[node] = true;
    order.push_back(node);
    stack.insert(stack.end(), related[node].rbegin(), related[node].rend());
  }
  return order;
}

Row segment_values(const SegmentRow& row, const std::string& id, const std::string& scan_id,
                   const std::string& parent_id) {
  return RowOf("segment")
      .key("id", id)
      .key("scan_id", scan_id)
      .text("name", row.name)
      .text("business_rule", row.business_rule)
      .number("volume", row.volume)
      .number("volume_percent_total", row.volume_percent_total)
      .key("parent_id", parent_id)
      .text("metric_tag", row.metric_tag)
      .done();
}

Row issue_values(const IssueRow& row, const std::string& id, const std::string& scan_id,
                 const std::string& segment_id) {
  return RowOf("issue")
      .key("id", id)
      .key("scan_id", scan_id)
      .key("segment_id", segment_id)
      .text("issue", row.issue)
      .text("feature", row.feature)
      .text("metric", row.metric)
      .number("metric_value", row.metric_value)
      .text("measure", row.measure)
      .number("measure_value", row.measure_value)
      .number("lower_threshold", row.lower_threshold)
      .number("upper_threshold", row.upper_threshold)
      .text("value", row.value)
      .text("record", row.record)
      .done();
}

Row issue_aggregate_values(const IssueAggregateRow& row, const std::string& id, const std::string& scan_id) {
  return RowOf("issueaggregate")
      .key("id", id)
      .key("scan_id", scan_id)
      .text("issue_name", row.issue_name)
      .number("feature_count", row.feature_count)
      .number("segment_count", row.segment_count)
      .number("issues_tested_count", row.issues_tested_count)
      .number("issues_found_count", row.issues_found_count)
      .text("metric", row.metric)
      .text("measure", row.measure)
      .number("lower_threshold", row.lower_threshold)
      .number("upper_threshold", row.upper_threshold)
      .text("params", row.params)
      .done();
}

Row metric_values(const MetricRow& row, const std::string& id, const std::string& scan_id) {
  return RowOf("metric")
      .key("id", id)
      .key("scan_id", scan_id)
      .text("name", row.name)
      .number("value", row.value)
      .number("privileged", row.privileged)
      .number("unprivileged", row.unprivileged)
      .done();
}

void store_scan_results(common::sql::Session& session, const std::string& scan_id, const ScanResultRows& rows,
                        std::size_t issues_per_transaction) {
  // Tables in insert order: a row comes after the rows it names.
  insert_all(session, "scanconfig",
             {RowOf("scanconfig")
                  .key("id", common::sql::short_uuid())
                  .key("scan_id", scan_id)
                  .text("config", rows.config)
                  .done()});
  const std::vector<std::string> segment_ids = new_ids(rows.segments.size());
  std::vector<Row> segments;
  for (std::size_t i : segment_insert_order(rows.segments)) {
    const SegmentRow& segment = rows.segments[i];
    segments.push_back(segment_values(segment, segment_ids[i], scan_id, id_at(segment_ids, segment.parent)));
  }
  insert_all(session, "segment", std::move(segments));
  std::vector<Row> aggregates;
  for (const IssueAggregateRow& aggregate : rows.aggregates) {
    aggregates.push_back(issue_aggregate_values(aggregate, common::sql::short_uuid(), scan_id));
  }
  insert_all(session, "issueaggregate", std::move(aggregates));
  std::vector<Row> metrics;
  for (const MetricRow& metric : rows.metrics)
    metrics.push_back(metric_values(metric, common::sql::short_uuid(), scan_id));
  insert_all(session, "metric", std::move(metrics));
  session.commit();
  const std::size_t slice = std::max<std::size_t>(issues_per_transaction, 1);
  for (std::size_t begin = 0; begin < rows.issues.size(); begin += slice) {
    const std::size_t end = std::min(rows.issues.size(), begin + slice);
    std::vector<Row> issues;
    issues.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const IssueRow& issue = rows.issues[i];
      issues.push_back(issue_values(issue, common::sql::short_uuid(), scan_id, id_at(segment_ids, issue.segment)));
    }
    insert_all(session, "issue", std::move(issues));
    session.commit();
  }
}

}  // namespace pellar::core::db
