/*
 * Shared helpers of the database handlers: look-ups by column values, the choice of configuration,
 * the check of metric values, and `TableLocks`, which pairs one in-process mutex per table with a
 * database write transaction.
 */
#include "core/db/py/handler_support.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/config_stacks.hpp"
#include "common/py/event_bus.hpp"
#include "core/db/py/session_rows.hpp"

namespace pellar::core::db::py::handler_support {
namespace {

// `guard` protects only the map. Entries are never removed, so the returned reference stays valid
// after `guard` is released.
std::mutex& table_mutex(const std::string& table) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard<std::mutex> lock(guard);
  auto& slot = mutexes[table];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::vector<Filter> filters_of(const TableSpec& table, std::initializer_list<ColumnValue> values) {
  std::vector<Filter> filters;
  for (const auto& [column, value] : values) filters.push_back({table.column_index(column), value});
  return filters;
}

}  // namespace

nb::object first_where(nb::handle session, const char* table, std::initializer_list<ColumnValue> values) {
  const TableSpec& spec = *find_table(table);
  std::vector<common::sql::Row> rows = select_rows(session, spec, filters_of(spec, values), {}, 1, false);
  if (rows.empty()) return nb::none();
  return materialize(session, spec, rows[0]);
}

long long count_where(nb::handle session, const char* table, std::initializer_list<ColumnValue> values) {
  const TableSpec& spec = *find_table(table);
  // With the last argument true, the first cell of the first row is the count.
  return std::get<std::int64_t>(select_rows(session, spec, filters_of(spec, values), {}, 0, true).at(0).at(0));
}

void announce(nb::handle record) { common::py::raise_event("DB_RECORD_CREATED", record); }

nb::object config_in_force(bool function_first) {
  nb::object config = nb::none();
  if (function_first) config = config::py::get_function_config();
  if (config.is_none()) config = config::py::get_config();
  return config;
}

bool is_real_number(nb::handle value) {
  // Python's bool is a subclass of int and would pass as a `Real`.
  if (PyBool_Check(value.ptr())) return false;
  nb::object real = common::py::cached_module("numbers").attr("Real");
  return PyObject_IsInstance(value.ptr(), real.ptr()) == 1;
}

void check_metric_value(nb::handle name, nb::handle value) {
  if (is_real_number(value)) return;
  // Only the length is checked, not the four items.
  if (nb::isinstance<nb::tuple>(value) && nb::len(value) == 4) return;
  throw common::InvalidArgument("Metric " + std::string(nb::str(name).c_str()) + " has unknown value: " +
                                std::string(nb::repr(value).c_str()) + " (expected float or tuple)");
}

// Mutexes are taken in the order listed and are not recursive: callers sharing several tables must
// list them in one order, and no table twice.
TableLocks::TableLocks(nb::handle session, std::initializer_list<const char*> tables) {
  for (const char* table : tables) {
    std::mutex& m = table_mutex(table);
    // Waiting with the GIL held could deadlock, as the mutex's holder may need the GIL to finish.
    nb::gil_scoped_release release;
    m.lock();
    held_.push_back(&m);
  }
  try {
    std::shared_ptr<common::sql::Session> sql = nb::cast<LibrarySession&>(thread_session(session)).sql;
    nb::gil_scoped_release release;
    sql->begin_write();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the mutexes are released here.
    unlock();
    throw;
  }
}

void TableLocks::unlock() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->unlock();
  // Clearing the list makes a second call do nothing.
  held_.clear();
}

}  // namespace pellar::core::db::py::handler_support
