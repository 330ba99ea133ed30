#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/py/nb.hpp"
#include "common/sql/session.hpp"
#include "core/db/py/session.hpp"
#include "core/db/schema.hpp"

namespace pellar::core::db::py {

// Rows of the library database read as records of a session. The session's unit of work
// and the library's own look-ups (users, configuration) read through these.

/// A column equal to a value (None: IS NULL).
struct Filter {
  std::size_t column;
  nb::object value;
};

/// The native state of a session object.
LibrarySession& session_state(nb::handle session);

/// The record of `row` in `session`: the one its identity map holds, else a new persistent one.
nb::object materialize(nb::handle session, const TableSpec& table, const common::sql::Row& row);

/// The rows of `table` matching every filter (written first), in `order_by` order, at most
/// `limit` (0: all); `count` reads count(*) instead of the columns.
std::vector<common::sql::Row> select_rows(nb::handle session, const TableSpec& table,
                                          const std::vector<Filter>& filters, std::string_view order_by,
                                          long long limit, bool count);

/// The records of `rows` (see `materialize`), in their order.
nb::list records_of(nb::handle session, const TableSpec& table, const std::vector<common::sql::Row>& rows);

/// The record of `table` with primary key `key` that the session holds, or None.
nb::object known_record(LibrarySession& s, const TableSpec& table, nb::handle key);

// The identity map, (table name, key) -> weak reference to the record.
nb::object identity_key(const TableSpec& table, nb::handle key);
/// The record under `key`, or None; a dead entry is dropped.
nb::object identity_get(LibrarySession& s, nb::handle key);
void identity_put(LibrarySession& s, nb::handle key, nb::handle record);
/// The live records of the map; dead entries are dropped.
nb::list identity_values(LibrarySession& s);

/// Raises the session module's exception held under `key` (kNoResultFound ...) with `message`.
[[noreturn]] void raise_session_error(const char* key, const std::string& message);

}  // namespace pellar::core::db::py
