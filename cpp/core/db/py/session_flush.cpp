#include "core/db/py/session.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/sql/encoding.hpp"
#include "core/db/flush_plan.hpp"
#include "core/db/py/records.hpp"
#include "core/db/py/session_rows.hpp"
#include "core/db/table_sql.hpp"

namespace pellar::core::db::py {
namespace {

using common::sql::Row;

struct FlushGuard {
  bool& flag;
  explicit FlushGuard(bool& flushing) : flag(flushing) { flag = true; }
  ~FlushGuard() { flag = false; }
};

nb::object now_value(InsertDefault kind) {
  std::string text = kind == InsertDefault::kUtcNow ? common::sql::utc_now_storage() : common::sql::local_now_storage();
  return common::py::cached_module("datetime").attr("datetime").attr("fromisoformat")(text);
}

void apply_insert_defaults(Record& record) {
  const TableSpec& table = *record.table;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (!record.values[i].is_none()) continue;
    switch (table.columns[i].insert_default) {
      case InsertDefault::kNone:
        break;
      case InsertDefault::kShortUuid:
        record.values[i] = nb::str(common::sql::short_uuid().c_str());
        break;
      case InsertDefault::kUtcNow:
      case InsertDefault::kLocalNow:
        record.values[i] = now_value(table.columns[i].insert_default);
        break;
      case InsertDefault::kFalse:
        record.values[i] = nb::bool_(false);
        break;
      case InsertDefault::kTrue:
        record.values[i] = nb::bool_(true);
        break;
      case InsertDefault::kZeroInt:
        record.values[i] = nb::int_(0);
        break;
      case InsertDefault::kZeroFloat:
        record.values[i] = nb::float_(0.0);
        break;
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
    if (spec.kind == RelationKind::kManyToOne || !spec.back_populates.empty() || !record.relations[i].is_valid())
      continue;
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

// The records a flush reaches, numbered for the insertion plan.
struct FlushGraph {
  std::vector<nb::object> records;
  std::vector<FlushNode> nodes;
  std::unordered_map<PyObject*, std::size_t> index;

  std::size_t node_of(nb::handle obj) {
    auto [it, added] = index.try_emplace(obj.ptr(), records.size());
    if (added) {
      records.push_back(nb::borrow(obj));
      nodes.emplace_back();
    }
    return it->second;
  }

  // Numbers every record reachable from those numbered so far, with what each holds.
  void reach() {
    for (std::size_t n = 0; n < records.size(); ++n) {
      const Record& record = record_of(records[n]);
      std::vector<std::size_t> related;
      for (std::size_t i = 0; i < record.relations.size(); ++i) {
        const nb::object& held = record.relations[i];
        if (!held.is_valid() || held.is_none()) continue;
        if (record.table->relations[i].kind == RelationKind::kOneToMany) {
          for (nb::handle item : nb::cast<RelationList&>(held).items) related.push_back(node_of(item));
        } else {
          related.push_back(node_of(held));
        }
      }
      nodes[n].table = record.table;
      nodes[n].persistent = record.persistent;
      nodes[n].related = std::move(related);
    }
  }
};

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
  std::string sql = insert_statement(table);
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
  std::string sql = update_statement(table, record.dirty);
  Row params;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (record.dirty[i]) params.push_back(to_sql(table.columns[i], record.values[i]));
  }
  std::size_t pk = table.primary_key();
  params.push_back(to_sql(table.columns[pk], record.values[pk]));
  std::fill(record.dirty.begin(), record.dirty.end(), false);
  std::shared_ptr<common::sql::Session> sql_session = session_state(session).sql;
  nb::gil_scoped_release release;
  sql_session->execute(sql, params);
}

}  // namespace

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
  // Every new record reachable from what the session holds is written with it: first the
  // records added, then those it holds.
  FlushGraph graph;
  std::vector<std::size_t> roots;
  nb::list known = identity_values(s);
  for (nb::handle record : s.changed) known.append(record);
  for (nb::handle record : s.pending) roots.push_back(graph.node_of(record));
  for (nb::handle record : known) roots.push_back(graph.node_of(record));
  graph.reach();
  const InsertPlan plan = insert_plan(graph.nodes, roots);
  // A stored row's new children whose relation has no mirror take its key before they
  // are inserted (a finished scan's configuration row).
  for (nb::handle record : known) {
    if (record_of(record).persistent) fill_children_keys(record);
  }
  for (const InsertGroup& group : plan.groups) {
    std::vector<nb::object> rows;
    for (std::size_t i = group.begin; i < group.end; ++i) rows.push_back(graph.records[plan.order[i]]);
    insert_group(self, *group.table, rows);
  }
  // Rows stored before this flush that changed, including keys that follow changed
  // relations; the rows just inserted are written as they stand.
  std::unordered_set<PyObject*> inserted;
  for (std::size_t node : plan.order) inserted.insert(graph.records[node].ptr());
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
  // The records below forget the transaction even when ending it fails: left holding rows
  // that were never written, the session's next commit would store a part of this work.
  std::exception_ptr failed;
  try {
    std::shared_ptr<common::sql::Session> sql_session = s.sql;
    nb::gil_scoped_release release;
    sql_session->rollback();
  } catch (...) {
    failed = std::current_exception();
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
  if (failed) std::rethrow_exception(failed);
}

void session_close(nb::handle self) { session_rollback(self); }

}  // namespace pellar::core::db::py
