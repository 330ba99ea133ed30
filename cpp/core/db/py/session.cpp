/*
 * Keeps the in-memory state of a session and reads records through it. Reads go through
 * select_rows, which flushes first and queries with the interpreter lock released; materialize
 * then turns a row into the record the identity map holds for its key, or makes one. New records
 * wait in pending and altered stored ones in changed until session_flush writes them. The flushing
 * flag suspends that write while relations are loaded.
 */
#include "core/db/py/session.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/sql/encoding.hpp"
#include "core/db/py/records.hpp"
#include "core/db/py/session_rows.hpp"
#include "core/db/table_sql.hpp"

namespace pellar::core::db::py {
namespace {

using common::sql::Row;
using common::sql::SqlValue;

// Classes are compared by identity, so a Python subclass of a record class is refused with a
// TypeError.
const TableSpec& table_of_class(nb::handle cls) {
  for (const TableSpec& table : library_tables()) {
    if (record_class(table).is(cls)) return table;
  }
  if (record_class(template_table()).is(cls)) return template_table();
  throw nb::type_error("Expected a record class of the library database.");
}

}  // namespace

// The table name is part of the key because primary keys repeat across tables: key 1 of two tables
// gives two entries. Keys compare as Python values, so 1 and "1" are different entries.
nb::object identity_key(const TableSpec& table, nb::handle key) {
  return nb::make_tuple(nb::str(table.name.data(), table.name.size()), key);
}

// The identity map holds weak references: a record in use is found again, one that is not
// is read anew. Dead entries are dropped as they are met.
nb::object identity_get(LibrarySession& s, nb::handle key) {
  PyObject* ref = PyDict_GetItemWithError(s.identity.ptr(), key.ptr());
  if (ref == nullptr) {
    // A null result means either a missing key or an error, such as an unhashable key; only the
    // latter is raised.
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::none();
  }
  PyObject* target = PyWeakref_GetObject(ref);
  if (target == Py_None) {
    PyDict_DelItem(s.identity.ptr(), key.ptr());
    return nb::none();
  }
  // The weak reference hands out a borrowed pointer; taking a strong reference here keeps the
  // record alive for the caller.
  return nb::borrow(target);
}

// An entry already under the key is replaced. The map does not keep the record alive: until a
// flush, the pending or changed list does that.
void identity_put(LibrarySession& s, nb::handle key, nb::handle record) {
  nb::object ref = nb::steal(PyWeakref_NewRef(record.ptr(), nullptr));
  if (!ref.is_valid()) throw nb::python_error();
  if (PyDict_SetItem(s.identity.ptr(), key.ptr(), ref.ptr()) != 0) throw nb::python_error();
}

nb::list identity_values(LibrarySession& s) {
  nb::list live;
  // Dead keys are gathered first and deleted after the walk, because a dict must not change size
  // during PyDict_Next. The live list holds strong references, so its records cannot vanish while
  // the caller works through them.
  nb::list dead;
  PyObject* key = nullptr;
  PyObject* ref = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(s.identity.ptr(), &position, &key, &ref)) {
    PyObject* target = PyWeakref_GetObject(ref);
    if (target == Py_None) {
      dead.append(nb::handle(key));
    } else {
      live.append(nb::handle(target));
    }
  }
  for (nb::handle key_of_dead : dead) PyDict_DelItem(s.identity.ptr(), key_of_dead.ptr());
  return live;
}

nb::list records_of(nb::handle session, const TableSpec& table, const std::vector<Row>& rows) {
  nb::list records;
  for (const Row& row : rows) records.append(materialize(session, table, row));
  return records;
}

// Looks in memory only: None means the session holds no such record, not that the row is missing.
nb::object known_record(LibrarySession& s, const TableSpec& table, nb::handle key) {
  return identity_get(s, identity_key(table, key));
}

// Never returns: it sets the Python error of the held exception type and throws it as a C++
// exception.
void raise_session_error(const char* key, const std::string& message) {
  nb::object type = common::py::held_object(key);
  PyErr_SetString(type.ptr(), message.c_str());
  throw nb::python_error();
}

LibrarySession& session_state(nb::handle session) { return nb::cast<LibrarySession&>(session); }

// The row must carry every column in the table's order, since values are matched by position.
nb::object materialize(nb::handle session, const TableSpec& table, const Row& row) {
  std::size_t pk = table.primary_key();
  nb::object key = from_sql(table.columns[pk], row[pk]);
  LibrarySession& s = session_state(session);
  nb::object id = identity_key(table, key);
  nb::object known = identity_get(s, id);
  // A record already in memory wins and the rest of the row is ignored, so changes not yet written
  // are not overwritten by a read.
  if (!known.is_none()) return known;
  // The instance is allocated without running __init__, so the Record is constructed in place and
  // then marked ready, which lets nanobind use it and later destroy it.
  nb::object record = nb::inst_alloc(record_class(table));
  new (nb::inst_ptr<Record>(record)) Record();
  nb::inst_mark_ready(record);
  Record& r = record_of(record);
  r.init(table);
  // Values are written straight into the record, not through set_column, so loading does not go
  // through the path for user changes.
  for (std::size_t i = 0; i < table.columns.size(); ++i) r.values[i] = from_sql(table.columns[i], row[i]);
  r.persistent = true;
  r.session = nb::borrow(session);
  // Registered last: if converting a cell throws, no half-filled record is left in the identity
  // map.
  identity_put(s, id, record);
  return record;
}

std::vector<Row> select_rows(nb::handle session, const TableSpec& table, const std::vector<Filter>& filters,
                             std::string_view order_by, long long limit, bool count) {
  // Changes held in memory must reach the database first or the query would miss them. While
  // flushing is set this call returns at once, so relations loaded during a flush do not start
  // another.
  session_flush(session);
  std::vector<ColumnFilter> conditions;
  std::vector<SqlValue> params;
  for (const Filter& filter : filters) {
    // A None filter adds a condition but no parameter: filters a=3 and b=None give two conditions
    // and one parameter. The parameters must stay in the order of the remaining conditions.
    conditions.push_back({filter.column, filter.value.is_none()});
    if (!filter.value.is_none()) params.push_back(to_sql(table.columns[filter.column], filter.value));
  }
  std::string sql = select_statement(table, conditions, order_by, limit, count);
  // The shared pointer is copied while the lock is held, so the query runs without touching the
  // Python session object. Nothing after the release may use Python objects.
  std::shared_ptr<common::sql::Session> sql_session = session_state(session).sql;
  nb::gil_scoped_release release;
  return sql_session->query(sql, params);
}

LibrarySession::LibrarySession(std::shared_ptr<common::sql::Session> sql_session) : sql(std::move(sql_session)) {}

int LibrarySession::traverse(visitproc visit, void* arg) const {
  // The addresses in pending_members are not visited, as the pending list owns those references.
  return common::py::visit_all(visit, arg, identity, pending, changed, inserted);
}

void LibrarySession::clear() { reset(); }

void LibrarySession::reset() {
  identity = nb::dict();
  pending = nb::list();
  // Must be emptied together with pending: a leftover address could be reused by a new record,
  // which session_add would then take for one already added and never write.
  pending_members.clear();
  changed = nb::list();
  inserted = nb::list();
}

void without_autoflush(nb::handle record, const std::function<void()>& work) {
  Record& r = record_of(record);
  if (!r.session.is_valid() || r.session.is_none()) {
    work();
    return;
  }
  LibrarySession& s = session_state(r.session);
  // The earlier value is restored, not simply false: called from within a flush, the flag was true
  // and must stay true until that flush ends.
  bool was = s.flushing;
  s.flushing = true;
  try {
    work();
  } catch (...) {
    s.flushing = was;
    throw;
  }
  s.flushing = was;
}

// Must run before the caller sets the column's dirty flag, because a flag already set is taken to
// mean that the record is in the list.
void note_changed(nb::handle record) {
  Record& r = record_of(record);
  if (!r.persistent || !r.session.is_valid() || r.session.is_none()) return;
  if (std::find(r.dirty.begin(), r.dirty.end(), true) != r.dirty.end()) return;  // noted already
  session_state(r.session).changed.append(record);
}

// Does nothing unless the first record is new and the second is stored with a session; a link
// between two new records is left for a flush to reach.
void note_linked(nb::handle record, nb::handle stored) {
  Record& r = record_of(record);
  Record& s = record_of(stored);
  if (r.persistent || !s.persistent || !s.session.is_valid() || s.session.is_none()) return;
  if (r.session.is_valid() && r.session.is(s.session)) return;
  session_add(s.session, record);
}

int ScopedSession::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, local); }

void ScopedSession::clear() { local = nb::none(); }

nb::object thread_session(nb::handle session_or_factory) {
  if (nb::isinstance<LibrarySession>(session_or_factory)) return nb::borrow(session_or_factory);
  if (!nb::isinstance<ScopedSession>(session_or_factory)) {
    throw nb::type_error("Expected a session of the library database.");
  }
  ScopedSession& factory = nb::cast<ScopedSession&>(session_or_factory);
  // The attribute lives on a threading.local, so each thread sees its own value, and a thread's
  // first call finds None and creates its session.
  nb::object session = nb::getattr(factory.local, "session", nb::none());
  if (session.is_none()) {
    std::shared_ptr<common::sql::Engine> engine = get_engine();
    session = nb::cast(LibrarySession(std::make_shared<common::sql::Session>(engine)));
    nb::setattr(factory.local, "session", session);
  }
  return session;
}

void session_add(nb::handle self, nb::handle record) {
  Record& r = record_of(record);
  LibrarySession& s = session_state(self);
  if (r.persistent) {
    // A stored record let go by a closed session joins this one, with its changes.
    if (r.session.is_valid() && r.session.is(self)) return;
    r.session = nb::borrow(self);
    // From now on lookups of this key find this record, even if the map held another one for it.
    identity_put(s, identity_key(*r.table, r.values[r.table->primary_key()]), record);
    // Changes made while the record had no session were skipped by note_changed, so they are
    // queued here or the next flush could miss them.
    if (std::find(r.dirty.begin(), r.dirty.end(), true) != r.dirty.end()) s.changed.append(record);
    return;
  }
  // A scan's result adds its rows one by one: membership is a set lookup, not a list walk.
  if (!s.pending_members.insert(record.ptr()).second) return;
  r.session = nb::borrow(self);
  s.pending.append(record);
}

// Records are added one at a time: if one is not a record, the error leaves those before it added.
void session_add_all(nb::handle self, nb::handle records) {
  for (nb::handle record : records) session_add(self, record);
}

nb::object session_get(nb::handle self, nb::handle cls, nb::handle key) {
  return load_by_key(self, table_of_class(cls), key);
}

// A hit runs no query and no flush. On a miss, the flush in select_rows may insert a pending
// record with this very key; its row is then found and materialize returns that same record, not a
// copy.
nb::object load_by_key(nb::handle session, const TableSpec& table, nb::handle key) {
  nb::object known = identity_get(session_state(session), identity_key(table, key));
  if (!known.is_none()) return known;
  std::vector<Row> rows = select_rows(session, table, {{table.primary_key(), nb::borrow(key)}}, {}, 1, false);
  if (rows.empty()) return nb::none();
  return materialize(session, table, rows[0]);
}

nb::object load_where(nb::handle session, const TableSpec& table, std::size_t column, nb::handle value,
                      std::string_view order_by) {
  // Queries even if matching records are in memory, since the identity map cannot tell whether it
  // holds all of them.
  return records_of(session, table, select_rows(session, table, {{column, nb::borrow(value)}}, order_by, 0, false));
}

// Only builds the query object; no SQL runs and nothing is flushed here.
nb::object session_query(nb::handle self, nb::handle cls) {
  Query query;
  query.session = nb::borrow(self);
  query.table = &table_of_class(cls);
  return nb::cast(std::move(query));
}

void begin_write(nb::handle session) {
  std::shared_ptr<common::sql::Session> sql_session = session_state(thread_session(session)).sql;
  // A caller inside an open transaction joins it, so calling this twice is harmless.
  if (sql_session->in_transaction()) return;
  // Waiting for SQLite's write lock can block; keeping the interpreter lock meanwhile would stop
  // the thread that holds the write lock from finishing its Python work.
  nb::gil_scoped_release release;
  sql_session->begin_write();
}

}  // namespace pellar::core::db::py
