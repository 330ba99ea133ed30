#include "core/db/py/session.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/sql/encoding.hpp"
#include "core/db/py/records.hpp"
#include "core/db/py/session_rows.hpp"

namespace pellar::core::db::py {
namespace {

using common::sql::Row;
using common::sql::SqlValue;

constexpr const char* kSessionModule = "pellar_navlet._native.core.db.models.session";


struct FlushGuard {
  bool& flag;
  explicit FlushGuard(bool& flushing) : flag(flushing) { flag = true; }
  ~FlushGuard() { flag = false; }
};


[[noreturn]] void raise_named(const char* name, const std::string& message) {
  nb::object type = common::py::import_module(kSessionModule).attr(name);
  PyErr_SetString(type.ptr(), message.c_str());
  throw nb::python_error();
}

const TableSpec& table_of_class(nb::handle cls) {
  for (const TableSpec& table : library_tables()) {
    if (record_class(table).is(cls)) return table;
  }
  if (record_class(template_table()).is(cls)) return template_table();
  throw nb::type_error("Expected a record class of the library database.");
}

nb::object identity_key(const TableSpec& table, nb::handle key) {
  return nb::make_tuple(nb::str(table.name.data(), table.name.size()), key);
}

// The identity map holds weak references: a record in use is found again, one that is not
// is read anew. Dead entries are dropped as they are met.
nb::object identity_get(LibrarySession& s, nb::handle key) {
  PyObject* ref = PyDict_GetItemWithError(s.identity.ptr(), key.ptr());
  if (ref == nullptr) {
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::none();
  }
  PyObject* target = PyWeakref_GetObject(ref);
  if (target == Py_None) {
    PyDict_DelItem(s.identity.ptr(), key.ptr());
    return nb::none();
  }
  return nb::borrow(target);
}

void identity_put(LibrarySession& s, nb::handle key, nb::handle record) {
  nb::object ref = nb::steal(PyWeakref_NewRef(record.ptr(), nullptr));
  if (!ref.is_valid()) throw nb::python_error();
  if (PyDict_SetItem(s.identity.ptr(), key.ptr(), ref.ptr()) != 0) throw nb::python_error();
}

nb::list identity_values(LibrarySession& s) {
  nb::list live;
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

std::string column_list(const TableSpec& table) {
  std::string list;
  for (const ColumnSpec& column : table.columns) {
    if (!list.empty()) list += ", ";
    list += column.name;
  }
  return list;
}

nb::list records_of(nb::handle session, const TableSpec& table, const std::vector<Row>& rows) {
  nb::list records;
  for (const Row& row : rows) records.append(materialize(session, table, row));
  return records;
}

std::vector<Filter> filters_of(const Query& query) {
  std::vector<Filter> filters;
  for (const auto& [column, value] : query.filters) filters.push_back({column, value});
  return filters;
}

nb::object now_value(InsertDefault kind) {
  std::string text = kind == InsertDefault::kUtcNow ? common::sql::utc_now_storage() : common::sql::local_now_storage();
  return common::py::cached_module("datetime").attr("datetime").attr("fromisoformat")(text);
}

void apply_insert_defaults(Record& record) {
  const TableSpec& table = *record.table;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (!record.values[i].is_none()) continue;
    switch (table.columns[i].insert_default) {
      case InsertDefault::kNone: break;
      case InsertDefault::kShortUuid: record.values[i] = nb::str(common::sql::short_uuid().c_str()); break;
      case InsertDefault::kUtcNow:
      case InsertDefault::kLocalNow: record.values[i] = now_value(table.columns[i].insert_default); break;
      case InsertDefault::kFalse: record.values[i] = nb::bool_(false); break;
      case InsertDefault::kTrue: record.values[i] = nb::bool_(true); break;
      case InsertDefault::kZeroInt: record.values[i] = nb::int_(0); break;
      case InsertDefault::kZeroFloat: record.values[i] = nb::float_(0.0); break;
    }
  }
}

// Foreign-key columns follow the many-to-one relations that were set or loaded.
void fill_keys_from_relations(nb::handle obj) {
  Record& record = record_of(obj);
  const TableSpec& table = *record.table;
  for (std::size_t i = 0; i < table.relations.size(); ++i) {
    const RelationSpec& spec = table.relations[i];
    if (spec.kind != RelationKind::kManyToOne || !record.relations[i].is_valid()) continue;
    std::size_t local = table.column_index(spec.local_column);
    nb::object target = record.relations[i];
    nb::object wanted = nb::none();
    if (!target.is_none()) {
      Record& parent = record_of(target);
      wanted = parent.values[parent.table->column_index(spec.remote_column)];
    }
    if (!record.values[local].equal(wanted)) set_column(obj, local, wanted);
  }
}

// Children of relations that have no mirror on the child take the parent's key.
void fill_children_keys(nb::handle obj) {
  Record& record = record_of(obj);
  const TableSpec& table = *record.table;
  for (std::size_t i = 0; i < table.relations.size(); ++i) {
    const RelationSpec& spec = table.relations[i];
    if (spec.kind == RelationKind::kManyToOne || !spec.back_populates.empty() || !record.relations[i].is_valid()) continue;
    nb::object key = record.values[table.column_index(spec.local_column)];
    auto fill = [&](nb::handle child) {
      Record& c = record_of(child);
      std::size_t remote = c.table->column_index(spec.remote_column);
      if (!c.values[remote].equal(key)) set_column(child, remote, key);
    };
    nb::object held = record.relations[i];
    if (spec.kind == RelationKind::kOneToOne) {
      if (!held.is_none()) fill(held);
    } else {
      for (nb::handle child : nb::cast<RelationList&>(held).items) fill(child);
    }
  }
}

// Pushed in reverse, so that records pop in the order they were added and listed: rows
// of one table are inserted in that order.
void push_related(const Record& record, std::vector<nb::object>& stack) {
  std::vector<nb::object> related;
  for (std::size_t i = 0; i < record.relations.size(); ++i) {
    const nb::object& held = record.relations[i];
    if (!held.is_valid() || held.is_none()) continue;
    if (record.table->relations[i].kind == RelationKind::kOneToMany) {
      for (nb::handle item : nb::cast<RelationList&>(held).items) related.push_back(nb::borrow(item));
    } else {
      related.push_back(held);
    }
  }
  stack.insert(stack.end(), std::make_move_iterator(related.rbegin()), std::make_move_iterator(related.rend()));
}

void insert_group(nb::handle session, const TableSpec& table, const std::vector<nb::object>& group) {
  LibrarySession& s = session_state(session);
  for (const nb::object& obj : group) apply_insert_defaults(record_of(obj));
  for (const nb::object& obj : group) fill_keys_from_relations(obj);
  std::vector<Row> rows;
  rows.reserve(group.size());
  for (const nb::object& obj : group) {
    Record& record = record_of(obj);
    Row row;
    row.reserve(table.columns.size());
    for (std::size_t i = 0; i < table.columns.size(); ++i) row.push_back(to_sql(table.columns[i], record.values[i]));
    rows.push_back(std::move(row));
  }
  std::string placeholders;
  for (std::size_t i = 0; i < table.columns.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
  std::string sql = "INSERT INTO " + std::string(table.name) + " (" + column_list(table) + ") VALUES (" + placeholders + ")";
  std::vector<std::int64_t> rowids;
  {
    std::shared_ptr<common::sql::Session> sql_session = s.sql;
    nb::gil_scoped_release release;
    sql_session->execute_many(sql, rows, &rowids);
  }
  std::size_t pk = table.primary_key();
  for (std::size_t n = 0; n < group.size(); ++n) {
    Record& record = record_of(group[n]);
    if (record.values[pk].is_none()) record.values[pk] = nb::int_(rowids[n]);
    record.persistent = true;
    std::fill(record.dirty.begin(), record.dirty.end(), false);
    record.session = nb::borrow(session);
    identity_put(s, identity_key(table, record.values[pk]), group[n]);
    s.inserted.append(group[n]);
  }
  for (const nb::object& obj : group) fill_children_keys(obj);
}

void update_record(nb::handle session, nb::handle obj) {
  Record& record = record_of(obj);
  if (std::find(record.dirty.begin(), record.dirty.end(), true) == record.dirty.end()) return;
  const TableSpec& table = *record.table;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].utc_on_update) {
      record.values[i] = now_value(InsertDefault::kUtcNow);
      record.dirty[i] = true;
    }
  }
  std::string sql = "UPDATE " + std::string(table.name) + " SET ";
  Row params;
  bool first = true;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (!record.dirty[i]) continue;
    sql += (first ? "" : ", ") + std::string(table.columns[i].name) + " = ?";
    params.push_back(to_sql(table.columns[i], record.values[i]));
    first = false;
  }
  std::size_t pk = table.primary_key();
  sql += " WHERE " + std::string(table.columns[pk].name) + " = ?";
  params.push_back(to_sql(table.columns[pk], record.values[pk]));
  std::fill(record.dirty.begin(), record.dirty.end(), false);
  std::shared_ptr<common::sql::Session> sql_session = session_state(session).sql;
  nb::gil_scoped_release release;
  sql_session->execute(sql, params);
}

}  // namespace

nb::object known_record(LibrarySession& s, const TableSpec& table, nb::handle key) {
  return identity_get(s, identity_key(table, key));
}

void raise_session_error(const char* name, const std::string& message) { raise_named(name, message); }

LibrarySession& session_state(nb::handle session) { return nb::cast<LibrarySession&>(session); }

nb::object materialize(nb::handle session, const TableSpec& table, const Row& row) {
  std::size_t pk = table.primary_key();
  nb::object key = from_sql(table.columns[pk], row[pk]);
  LibrarySession& s = session_state(session);
  nb::object id = identity_key(table, key);
  nb::object known = identity_get(s, id);
  if (!known.is_none()) return known;
  nb::object record = nb::inst_alloc(record_class(table));
  new (nb::inst_ptr<Record>(record)) Record();
  nb::inst_mark_ready(record);
  Record& r = record_of(record);
  r.init(table);
  for (std::size_t i = 0; i < table.columns.size(); ++i) r.values[i] = from_sql(table.columns[i], row[i]);
  r.persistent = true;
  r.session = nb::borrow(session);
  identity_put(s, id, record);
  return record;
}

std::vector<Row> select_rows(nb::handle session, const TableSpec& table, const std::vector<Filter>& filters,
                             std::string_view order_by, long long limit, bool count) {
  session_flush(session);
  std::string sql = "SELECT " + (count ? std::string("count(*)") : column_list(table)) + " FROM " + std::string(table.name);
  std::vector<SqlValue> params;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const ColumnSpec& column = table.columns[filters[i].column];
    sql += (i == 0 ? " WHERE " : " AND ") + std::string(column.name);
    if (filters[i].value.is_none()) {
      sql += " IS NULL";
    } else {
      sql += " = ?";
      params.push_back(to_sql(column, filters[i].value));
    }
  }
  if (!order_by.empty()) sql += " ORDER BY " + std::string(order_by);
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  std::shared_ptr<common::sql::Session> sql_session = session_state(session).sql;
  nb::gil_scoped_release release;
  return sql_session->query(sql, params);
}

LibrarySession::LibrarySession(std::shared_ptr<common::sql::Session> sql_session)
    : sql(std::move(sql_session)) {}

int LibrarySession::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, identity, pending, changed, inserted);
}

void LibrarySession::clear() {
  identity = nb::dict();
  pending = nb::list();
  pending_members.clear();
  changed = nb::list();
  inserted = nb::list();
}

void LibrarySession::reset() {
  identity = nb::dict();
  pending = nb::list();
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

void note_changed(nb::handle record) {
  Record& r = record_of(record);
  if (!r.persistent || !r.session.is_valid() || r.session.is_none()) return;
  if (std::find(r.dirty.begin(), r.dirty.end(), true) != r.dirty.end()) return;  // noted already
  session_state(r.session).changed.append(record);
}

void note_linked(nb::handle record, nb::handle stored) {
  Record& r = record_of(record);
  Record& s = record_of(stored);
  if (r.persistent || !s.persistent || !s.session.is_valid() || s.session.is_none()) return;
  if (r.session.is_valid() && r.session.is(s.session)) return;
  session_add(s.session, record);
}

int Query::traverse(visitproc visit, void* arg) const {
  if (int result = common::py::visit_all(visit, arg, session)) return result;
  for (const auto& [column, value] : filters) {
    if (int result = common::py::visit_all(visit, arg, value)) return result;
  }
  return 0;
}

void Query::clear() {
  session = nb::none();
  filters.clear();
}

int ScopedSession::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, local); }

void ScopedSession::clear() { local = nb::none(); }

nb::object thread_session(nb::handle session_or_factory) {
  if (nb::isinstance<LibrarySession>(session_or_factory)) return nb::borrow(session_or_factory);
  if (!nb::isinstance<ScopedSession>(session_or_factory)) {
    throw nb::type_error("Expected a session of the library database.");
  }
  ScopedSession& factory = nb::cast<ScopedSession&>(session_or_factory);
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
    identity_put(s, identity_key(*r.table, r.values[r.table->primary_key()]), record);
    if (std::find(r.dirty.begin(), r.dirty.end(), true) != r.dirty.end()) s.changed.append(record);
    return;
  }
  // A scan's result adds its rows one by one: membership is a set lookup, not a list walk.
  if (!s.pending_members.insert(record.ptr()).second) return;
  r.session = nb::borrow(self);
  s.pending.append(record);
}

void session_add_all(nb::handle self, nb::handle records) {
  for (nb::handle record : records) session_add(self, record);
}

nb::object session_get(nb::handle self, nb::handle cls, nb::handle key) { return load_by_key(self, table_of_class(cls), key); }

nb::object load_by_key(nb::handle session, const TableSpec& table, nb::handle key) {
  nb::object known = identity_get(session_state(session), identity_key(table, key));
  if (!known.is_none()) return known;
  std::vector<Row> rows = select_rows(session, table, {{table.primary_key(), nb::borrow(key)}}, {}, 1, false);
  if (rows.empty()) return nb::none();
  return materialize(session, table, rows[0]);
}

nb::object load_where(nb::handle session, const TableSpec& table, std::size_t column, nb::handle value,
                      std::string_view order_by) {
  return records_of(session, table, select_rows(session, table, {{column, nb::borrow(value)}}, order_by, 0, false));
}

nb::object session_query(nb::handle self, nb::handle cls) {
  Query query;
  query.session = nb::borrow(self);
  query.table = &table_of_class(cls);
  return nb::cast(std::move(query));
}

void session_flush(nb::handle self) {
  LibrarySession& s = session_state(self);
  if (s.flushing) return;
  FlushGuard guard(s.flushing);
  // A flush makes many small objects and no cycles; collections it would trigger would
  // walk every record the process holds, over and over.
  struct CollectorPause {
    int was_enabled = PyGC_Disable();
    ~CollectorPause() {
      if (was_enabled != 0) PyGC_Enable();
    }
  } pause;
  // Every new record reachable from what the session holds is written with it.
  std::vector<nb::object> stack;
  nb::list known = identity_values(s);
  for (nb::handle record : s.changed) known.append(record);
  for (std::size_t i = nb::len(known); i > 0; --i) stack.push_back(known[i - 1]);
  for (std::size_t i = nb::len(s.pending); i > 0; --i) stack.push_back(s.pending[i - 1]);
  std::unordered_set<PyObject*> seen;
  std::vector<nb::object> fresh;
  while (!stack.empty()) {
    nb::object obj = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(obj.ptr()).second) continue;
    Record& record = record_of(obj);
    if (!record.persistent) fresh.push_back(obj);
    push_related(record, stack);
  }
  std::stable_sort(fresh.begin(), fresh.end(), [](const nb::object& a, const nb::object& b) {
    return flush_rank(record_of(a).table->name) < flush_rank(record_of(b).table->name);
  });
  // A stored row's new children whose relation has no mirror take its key before they
  // are inserted (a finished scan's configuration row).
  for (nb::handle record : known) {
    if (record_of(record).persistent) fill_children_keys(record);
  }
  for (std::size_t begin = 0; begin < fresh.size();) {
    const TableSpec& table = *record_of(fresh[begin]).table;
    std::size_t end = begin;
    while (end < fresh.size() && record_of(fresh[end]).table == &table) ++end;
    insert_group(self, table, std::vector<nb::object>(fresh.begin() + static_cast<std::ptrdiff_t>(begin),
                                                       fresh.begin() + static_cast<std::ptrdiff_t>(end)));
    begin = end;
  }
  // Rows stored before this flush that changed, including keys that follow changed
  // relations; the rows just inserted are written as they stand.
  std::unordered_set<PyObject*> inserted;
  for (const nb::object& record : fresh) inserted.insert(record.ptr());
  known = identity_values(s);
  for (nb::handle record : s.changed) known.append(record);
  for (nb::handle record : known) {
    if (inserted.count(record.ptr()) == 0) fill_keys_from_relations(record);
  }
  for (nb::handle record : known) update_record(self, record);
  s.pending = nb::list();
  s.pending_members.clear();
  s.changed = nb::list();
}

void session_commit(nb::handle self) {
  session_flush(self);
  std::shared_ptr<common::sql::Session> sql_session = session_state(self).sql;
  {
    nb::gil_scoped_release release;
    sql_session->commit();
  }
  session_state(self).inserted = nb::list();
}

void session_rollback(nb::handle self) {
  LibrarySession& s = session_state(self);
  {
    std::shared_ptr<common::sql::Session> sql_session = s.sql;
    nb::gil_scoped_release release;
    sql_session->rollback();
  }
  // Rows this transaction inserted are gone: their records are new again, and a later
  // flush writes them anew.
  for (nb::handle record : s.inserted) {
    Record& r = record_of(record);
    r.persistent = false;
    std::fill(r.dirty.begin(), r.dirty.end(), false);
  }
  // What the session held may no longer be true: it starts afresh.
  for (nb::handle record : identity_values(s)) record_of(record).session = nb::none();
  for (nb::handle record : s.pending) record_of(record).session = nb::none();
  s.reset();
}

void session_close(nb::handle self) { session_rollback(self); }

nb::object query_filter_by(nb::handle self, nb::kwargs values) {
  const Query& query = nb::cast<const Query&>(self);
  Query narrowed = query;
  for (auto [key, value] : values) {
    std::string name = nb::cast<std::string>(key);
    std::size_t column = query.table->column_index(name);
    if (column == npos) {
      throw common::InvalidArgument("Entity namespace for \"" + std::string(query.table->name) + "\" has no property \"" +
                                    name + "\"");
    }
    narrowed.filters.emplace_back(column, nb::borrow(value));
  }
  return nb::cast(std::move(narrowed));
}

nb::object query_all(nb::handle self) {
  const Query& query = nb::cast<const Query&>(self);
  return records_of(query.session, *query.table, select_rows(query.session, *query.table, filters_of(query), {}, 0, false));
}

nb::object query_first(nb::handle self) {
  const Query& query = nb::cast<const Query&>(self);
  std::vector<Row> rows = select_rows(query.session, *query.table, filters_of(query), {}, 1, false);
  if (rows.empty()) return nb::none();
  return materialize(query.session, *query.table, rows[0]);
}

nb::object query_one_or_none(nb::handle self) {
  const Query& query = nb::cast<const Query&>(self);
  std::vector<Row> rows = select_rows(query.session, *query.table, filters_of(query), {}, 2, false);
  if (rows.size() > 1) raise_named("MultipleResultsFound", "Multiple rows were found when one or none was required");
  if (rows.empty()) return nb::none();
  return materialize(query.session, *query.table, rows[0]);
}

nb::object query_one(nb::handle self) {
  nb::object found = query_one_or_none(self);
  if (found.is_none()) raise_named("NoResultFound", "No row was found when one was required");
  return found;
}

long long query_count(nb::handle self) {
  const Query& query = nb::cast<const Query&>(self);
  std::vector<Row> rows = select_rows(query.session, *query.table, filters_of(query), {}, 0, true);
  return std::get<std::int64_t>(rows.at(0).at(0));
}

namespace {

void check_order(const TableSpec& table, std::string_view order_by) {
  std::size_t start = 0;
  while (start <= order_by.size()) {
    std::size_t end = order_by.find(',', start);
    if (end == std::string_view::npos) end = order_by.size();
    std::string_view name = order_by.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (table.column_index(std::string(name)) == npos) {
      throw common::InvalidArgument("No column " + std::string(name) + " to order " + std::string(table.name) + " by");
    }
    start = end + 1;
  }
}

}  // namespace

nb::list query_all_ordered(nb::handle self, std::string_view order_by) {
  const Query& query = nb::cast<const Query&>(self);
  check_order(*query.table, order_by);
  return records_of(query.session, *query.table,
                    select_rows(query.session, *query.table, filters_of(query), order_by, 0, false));
}

nb::object query_first_ordered(nb::handle self, std::string_view order_by) {
  const Query& query = nb::cast<const Query&>(self);
  check_order(*query.table, order_by);
  std::vector<Row> rows = select_rows(query.session, *query.table, filters_of(query), order_by, 1, false);
  if (rows.empty()) return nb::none();
  return materialize(query.session, *query.table, rows[0]);
}

void begin_write(nb::handle session) {
  std::shared_ptr<common::sql::Session> sql_session = session_state(thread_session(session)).sql;
  if (sql_session->in_transaction()) return;
  nb::gil_scoped_release release;
  sql_session->begin_write();
}

}  // namespace pellar::core::db::py
