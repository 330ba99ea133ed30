/*
 * Turns the plain result structs of a finished scan into table rows and writes them in the
 * caller's session. Segments refer to their parents, and issues to their segments, by list
 * position; store_scan_results gives each segment an id and translates those positions into ids as
 * it builds the rows. Parents have to be linked before storing, since the links decide both the
 * parent ids and the insert order. Everything but the issues is committed first, then the issues
 * slice by slice.
 */
#include "core/db/scan_result_rows.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/errors.hpp"
#include "common/sql/encoding.hpp"
#include "core/db/schema.hpp"
#include "core/db/table_sql.hpp"

namespace pellar::core::db {
namespace {

using common::sql::Row;
using common::sql::SqlValue;

// The values as they are bound: NaN is NULL.
Row bound(Row row) {
  for (SqlValue& value : row) {
    if (const auto* number = std::get_if<double>(&value); number != nullptr && std::isnan(*number)) {
      value = std::monostate{};
    }
  }
  return row;
}

// Binds and inserts the rows in one call, without committing; an empty list sends no statement.
// The table has to be one that find_table knows, as the result is used unchecked.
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

// The id at a position, or an empty string when the position is unset or past the end. values_of
// skips empty keys, so the column then stays NULL. The empty string is static because a reference
// to it is returned.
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

void link_pipeline_parents(std::vector<SegmentRow>& segments, std::size_t first,
                           const std::vector<SegmentRuleLinks>& links) {
  std::unordered_map<std::string, std::size_t> last_with_rule;
  // Later segments overwrite earlier ones, so each business rule ends up with its last position.
  // With first = 0 and rules A, B, A, the map holds A at 2 and B at 1.
  for (std::size_t i = 0; i < links.size(); ++i) last_with_rule[segments[first + i].business_rule] = first + i;
  for (std::size_t i = 0; i < links.size(); ++i) {
    std::optional<std::size_t> parent;
    if (links[i].parent_rule) {
      for (std::size_t j = 0; j < links.size(); ++j) {
        // The parent rule is set here, so a link without a raw rule can't match. In the example
        // above, if B's parent rule is the raw rule of segment 0, the match is at 0 but B's parent
        // becomes 2, the last segment with rule A.
        if (links[j].raw_rule == links[i].parent_rule) {
          parent = last_with_rule.at(segments[first + j].business_rule);
          break;
        }
      }
    }
    // Segments sharing a business rule all write to the same last one, so the final link processed
    // wins, even when it has no parent.
    segments[last_with_rule.at(segments[first + i].business_rule)].parent = parent;
  }
}

std::vector<std::string> segment_names(const std::vector<SegmentRow>& segments) {
  std::vector<std::string> names;
  names.reserve(segments.size());
  for (const SegmentRow& segment : segments) names.push_back(segment.name);
  return names;
}

std::vector<std::size_t> segment_insert_order(const std::vector<SegmentRow>& segments) {
  const std::size_t n = segments.size();
  // Neighbours of each segment. The first loop adds parents and the second adds children, which
  // puts a parent ahead of the children in every list. Parent positions outside the list are
  // ignored.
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
    // A segment can be on the stack several times, once from the start and again from each
    // neighbour. Skipping repeats lists it once and ends the walk even if parents form a loop.
    // With three segments where 0 has parent 2, the order is 0, 2, 1.
    if (seen[node]) continue;
    seen[node] = true;
    order.push_back(node);
    stack.insert(stack.end(), related[node].rbegin(), related[node].rend());
  }
  return order;
}

Row empty_row(std::string_view table) { return Row(find_table(table)->columns.size()); }

void set_column(Row& row, std::string_view table, std::string_view column, SqlValue value) {
  const TableSpec& spec = *find_table(table);
  const std::size_t index = spec.column_index(column);
  // The size check also catches a row that is shorter than the table's column list.
  if (index == npos || index >= row.size()) {
    throw common::InvalidArgument("No column " + std::string(column) + " in " + std::string(table));
  }
  row[index] = std::move(value);
}

void store_scan_results(common::sql::Session& session, const std::string& scan_id, const ScanResultRows& rows,
                        std::size_t issues_per_transaction) {
  // Tables in insert order: a row comes after the rows it names.
  Row config = empty_row("scanconfig");
  set_column(config, "scanconfig", "id", common::sql::short_uuid());
  set_column(config, "scanconfig", "scan_id", scan_id);
  if (rows.config) set_column(config, "scanconfig", "config", *rows.config);
  insert_all(session, "scanconfig", {std::move(config)});
  // Ids are made up front and indexed by list position, not insert order, so a parent's id is
  // known whichever of the two rows is built first, and the issues can use the same list later.
  const std::vector<std::string> segment_ids = new_ids(rows.segments.size());
  std::vector<Row> segments;
  for (std::size_t i : segment_insert_order(rows.segments)) {
    const SegmentRow& segment = rows.segments[i];
    segments.push_back(values_of(
        segment, {{"id", segment_ids[i]}, {"scan_id", scan_id}, {"parent_id", id_at(segment_ids, segment.parent)}}));
  }
  insert_all(session, "segment", std::move(segments));
  std::vector<Row> aggregates;
  for (const IssueAggregateRow& aggregate : rows.aggregates) {
    aggregates.push_back(values_of(aggregate, {{"id", common::sql::short_uuid()}, {"scan_id", scan_id}}));
  }
  insert_all(session, "issueaggregate", std::move(aggregates));
  std::vector<Row> metrics;
  for (const MetricRow& metric : rows.metrics)
    metrics.push_back(values_of(metric, {{"id", common::sql::short_uuid()}, {"scan_id", scan_id}}));
  insert_all(session, "metric", std::move(metrics));
  session.commit();
  // At least 1, since a slice of 0 would never advance the loop. Five issues with a slice of 2 are
  // committed as 2, 2 and 1; if a later slice fails, the earlier ones stay stored.
  const std::size_t slice = std::max<std::size_t>(issues_per_transaction, 1);
  for (std::size_t begin = 0; begin < rows.issues.size(); begin += slice) {
    const std::size_t end = std::min(rows.issues.size(), begin + slice);
    std::vector<Row> issues;
    issues.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const IssueRow& issue = rows.issues[i];
      issues.push_back(values_of(issue, {{"id", common::sql::short_uuid()},
                                         {"scan_id", scan_id},
                                         {"segment_id", id_at(segment_ids, issue.segment)}}));
    }
    insert_all(session, "issue", std::move(issues));
    session.commit();
  }
}

}  // namespace pellar::core::db
