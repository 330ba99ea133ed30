#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/schema.hpp"

namespace pellar::core::db {

// The SQL statements a session of the library database runs for one table: every column
// bound by position, in the table's column order, so that a row of values binds as it is.

/// `INSERT INTO t (c1, ...) VALUES (?, ...)` over every column.
std::string insert_statement(const TableSpec& table);

/// `UPDATE t SET c = ?, ... WHERE key = ?` over the columns marked in `changed` (one flag a
/// column); the parameters are those columns in order, then the primary key.
std::string update_statement(const TableSpec& table, const std::vector<bool>& changed);

/// One condition of a SELECT: a column equal to a bound value, or NULL.
struct ColumnFilter {
  std::size_t column;
  bool is_null;
};

/// `SELECT c1, ... FROM t` (or `count(*)`) with the filters (one bound parameter each but
/// for NULL), `order_by` when given and `limit` when positive.
std::string select_statement(const TableSpec& table, const std::vector<ColumnFilter>& filters,
                             std::string_view order_by, long long limit, bool count);

}  // namespace pellar::core::db
