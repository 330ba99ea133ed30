#pragma once

#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/nb.hpp"
#include "core/db/py/records.hpp"
#include "core/db/py/session.hpp"
#include "core/db/schema.hpp"

namespace pellar::core::db::py::handler_support {

// What the library's database handlers and the charting handlers share: the thread's
// session, the record classes, the rollback guard and the per-table write locks.

inline nb::object thread_sess() { return thread_session(get_session()); }
inline nb::handle cls(const char* table) { return record_class(*find_table(table)); }
inline nb::object attr(nb::handle obj, const char* name) { return nb::getattr(obj, name); }

/// A column of a look-up and the value it equals.
using ColumnValue = std::pair<const char*, nb::object>;

/// The first record of `table` (in the session) whose columns equal the values, or None;
/// and how many rows do.
nb::object first_where(nb::handle session, const char* table, std::initializer_list<ColumnValue> values);
long long count_where(nb::handle session, const char* table, std::initializer_list<ColumnValue> values);

/// Raises DB_RECORD_CREATED for a row just committed.
void announce(nb::handle record);

/// The configuration in force: the innermost configured call's arguments (when
/// `function_first`), else the loaded configuration.
nb::object config_in_force(bool function_first);

/// A real number that is not a bool.
bool is_real_number(nb::handle value);

/// Fails with the unknown-value message unless the metric value is storable (a real
/// number, or a 4-tuple of privileged and unprivileged values).
void check_metric_value(nb::handle name, nb::handle value);

// Runs a handler's work; on failure the thread's uncommitted work is rolled back and the
// error travels on unchanged.
template <class Work>
void guarded(Work&& work) {
  nb::object session = thread_sess();
  try {
    work(session);
  } catch (...) {
    try {
      session_rollback(session);
    } catch (...) {
      // the original error matters more than a failed rollback
    }
    throw;
  }
}

// Get-or-create and the once-per-checksum checks are serialised per table: a lock in the
// process (waited on with the interpreter lock released) and the database's write lock
// (BEGIN IMMEDIATE) across processes, both held until the caller's commit.
class TableLocks {
 public:
  TableLocks(nb::handle session, std::initializer_list<const char*> tables);
  ~TableLocks() { unlock(); }
  TableLocks(const TableLocks&) = delete;
  TableLocks& operator=(const TableLocks&) = delete;

 private:
  void unlock();

  std::vector<std::mutex*> held_;
};

}  // namespace pellar::core::db::py::handler_support
