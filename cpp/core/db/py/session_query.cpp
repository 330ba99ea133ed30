/*
 * Builds and runs the queries Python makes on a session's table. Filtering returns a narrowed copy
 * of the query and reads nothing; rows are read only when records or a count are asked for. Those
 * calls share one path: rows_of hands filters, order and limit to select_rows, and the rows then
 * become session records, except for a count, which stays a number.
 */
#include "core/db/py/session.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "core/db/py/session_rows.hpp"

namespace pellar::core::db::py {
namespace {

using common::sql::Row;

std::vector<Filter> filters_of(const Query& query) {
  std::vector<Filter> filters;
  for (const auto& [column, value] : query.filters) filters.push_back({column, value});
  return filters;
}

std::vector<Row> rows_of(const Query& query, std::string_view order_by, long long limit, bool count = false) {
  return select_rows(query.session, *query.table, filters_of(query), order_by, limit, count);
}

nb::object first_of(const Query& query, std::string_view order_by) {
  std::vector<Row> rows = rows_of(query, order_by, 1);
  if (rows.empty()) return nb::none();
  return materialize(query.session, *query.table, rows[0]);
}

}  // namespace

// A nonzero result from the visitor stops the walk and is passed back at once. Filter values are
// visited too, since one may lead back to this query.
int Query::traverse(visitproc visit, void* arg) const {
  if (int result = common::py::visit_all(visit, arg, session)) return result;
  for (const auto& [column, value] : filters) {
    if (int result = common::py::visit_all(visit, arg, value)) return result;
  }
  return 0;
}

// Drops the references that traverse reports, so that a cycle through the query can be freed.
void Query::clear() {
  session = nb::none();
  filters.clear();
}

nb::object query_filter_by(nb::handle self, nb::kwargs values) {
  const Query& query = nb::cast<const Query&>(self);
  // Working on a copy leaves the original query unchanged, also when a name is rejected halfway.
  // Conditions add up: a second filter on a column joins the first instead of replacing it.
  Query narrowed = query;
  for (auto [key, value] : values) {
    std::string name = nb::cast<std::string>(key);
    std::size_t column = query.table->column_index(name);
    if (column == npos) {
      throw common::InvalidArgument("Entity namespace for \"" + std::string(query.table->name) +
                                    "\" has no property \"" + name + "\"");
    }
    narrowed.filters.emplace_back(column, nb::borrow(value));
  }
  return nb::cast(std::move(narrowed));
}

nb::object query_all(nb::handle self) {
  const Query& query = nb::cast<const Query&>(self);
  return records_of(query.session, *query.table, rows_of(query, {}, 0));
}

nb::object query_first(nb::handle self) { return first_of(nb::cast<const Query&>(self), {}); }

nb::object query_one_or_none(nb::handle self) {
  const Query& query = nb::cast<const Query&>(self);
  // Two rows are enough to tell a single match from several.
  std::vector<Row> rows = rows_of(query, {}, 2);
  if (rows.size() > 1)
    raise_session_error(kMultipleResultsFound, "Multiple rows were found when one or none was required");
  if (rows.empty()) return nb::none();
  return materialize(query.session, *query.table, rows[0]);
}

nb::object query_one(nb::handle self) {
  nb::object found = query_one_or_none(self);
  // None means no row here, as several rows have already raised in the call above.
  if (found.is_none()) raise_session_error(kNoResultFound, "No row was found when one was required");
  return found;
}

long long query_count(nb::handle self) {
  const Query& query = nb::cast<const Query&>(self);
  std::vector<Row> rows = rows_of(query, {}, 0, true);
  return std::get<std::int64_t>(rows.at(0).at(0));
}

nb::list query_all_ordered(nb::handle self, std::string_view order_by) {
  const Query& query = nb::cast<const Query&>(self);
  query.table->check_order_by(order_by);
  return records_of(query.session, *query.table, rows_of(query, order_by, 0));
}

nb::object query_first_ordered(nb::handle self, std::string_view order_by) {
  const Query& query = nb::cast<const Query&>(self);
  // Checked before the read, because first_of passes the text on as it is.
  query.table->check_order_by(order_by);
  return first_of(query, order_by);
}

}  // namespace pellar::core::db::py
