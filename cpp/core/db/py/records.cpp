#include "core/db/py/records.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/text_codec.hpp"
#include "common/sql/py/json_column.hpp"
#include "common/sql/py/stored_time.hpp"
#include "core/db/py/session.hpp"
#include "common/py/held_objects.hpp"

namespace pellar::core::db::py {

namespace {
constexpr const char* kScanStatusKey = "db.ScanStatus";
}  // namespace

namespace {

using common::sql::SqlValue;

// The classes made for the tables, by table; borrowed, they live as long as the module.
std::array<PyObject*, kTemplateSlot + 1> record_classes{};

std::size_t slot_of(const TableSpec& table) {
  const auto& tables = library_tables();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (&tables[i] == &table) return i;
  }
  return kTemplateSlot;
}

std::size_t back_index(const RelationSpec& relation) {
  const TableSpec* target = find_table(relation.target);
  if (relation.back_populates.empty() || target == nullptr) return npos;
  return target->relation_index(relation.back_populates);
}

bool attached(const Record& record) { return record.session.is_valid() && !record.session.is_none(); }

nb::object new_relation_list(nb::handle owner, std::size_t relation) {
  nb::object list = nb::cast(RelationList{});
  RelationList& state = nb::cast<RelationList&>(list);
  state.owner = nb::borrow(owner);
  state.relation = relation;
  return list;
}

// The loaded value of a relation, loading it first when the record can; the load does not
// write what the session holds.
nb::object loaded(nb::handle self, std::size_t relation) {
  nb::object value;
  without_autoflush(self, [&] { value = get_relation(self, relation); });
  return value;
}

bool contains_identity(nb::handle list, nb::handle item) {
  for (nb::handle existing : list) {
    if (existing.is(item)) return true;
  }
  return false;
}

void remove_identity(nb::list list, nb::handle item) {
  for (std::size_t i = 0; i < nb::len(list); ++i) {
    if (list[i].is(item)) {
      PySequence_DelItem(list.ptr(), static_cast<Py_ssize_t>(i));
      return;
    }
  }
}

// The list of a one-to-many relation, made (and loaded) when needed.
RelationList& collection(nb::handle owner, std::size_t relation) {
  nb::object list = loaded(owner, relation);
  return nb::cast<RelationList&>(list);
}

// Sets one side of a pair without touching the other.
void set_raw(nb::handle self, std::size_t relation, nb::handle value) {
  record_of(self).relations[relation] = nb::borrow(value);
}

// `child`'s many-to-one relation now names `parent` (None: no parent); the parent's list,
// or its one-to-one side, follows.
void link_many_to_one(nb::handle child, std::size_t relation, nb::handle parent) {
  Record& record = record_of(child);
  const RelationSpec& spec = record.table->relations[relation];
  nb::object old = loaded(child, relation);
  set_raw(child, relation, parent);
  std::size_t back = back_index(spec);
  // Already linked both ways: lists are not searched, so that building a scan of many
  // results stays linear.
  if (back == npos || (old.is(parent) && !parent.is_none())) return;
  const TableSpec* target = find_table(spec.target);
  const RelationSpec& mirror = target->relations[back];
  if (!old.is_none() && !old.is(parent)) {
    if (mirror.kind == RelationKind::kOneToMany) {
      Record& old_record = record_of(old);
      if (old_record.relations[back].is_valid()) remove_identity(nb::cast<RelationList&>(old_record.relations[back]).items, child);
    } else {
      set_raw(old, back, nb::none());
    }
  }
  if (parent.is_none()) return;
  note_linked(child, parent);
  if (mirror.kind == RelationKind::kOneToMany) {
    collection(parent, back).items.append(child);
  } else {
    // A one-to-one target gives up the record it held before.
    nb::object previous = loaded(parent, back);
    if (!previous.is_none() && !previous.is(child)) {
      set_raw(previous, relation, nb::none());
      Record& detached = record_of(previous);
      std::size_t column = detached.table->column_index(spec.local_column);
      if (column != npos) set_column(previous, column, nb::none());
    }
    set_raw(parent, back, child);
  }
}

// `owner`'s one-to-one relation now holds `value` (or None).
void link_one_to_one(nb::handle owner, std::size_t relation, nb::handle value) {
  const RelationSpec& spec = record_of(owner).table->relations[relation];
  nb::object old = loaded(owner, relation);
  std::size_t back = back_index(spec);
  if (!old.is_none() && !old.is(value)) {
    // The replaced row stays, without its link: its key column is cleared.
    Record& old_record = record_of(old);
    if (back != npos) set_raw(old, back, nb::none());
    std::size_t column = old_record.table->column_index(spec.remote_column);
    if (column != npos) set_column(old, column, nb::none());
  }
  set_raw(owner, relation, value);
  if (back != npos && !value.is_none()) {
    nb::object previous_owner = loaded(value, back);
    if (!previous_owner.is_none() && !previous_owner.is(owner)) set_raw(previous_owner, relation, nb::none());
    set_raw(value, back, owner);
  }
}

nb::object enum_type(const ColumnSpec& column) {
  nb::object modules = common::py::cached_module("sys").attr("modules");
  std::string module(column.enum_module);
  if (!nb::cast<bool>(modules.attr("__contains__")(module))) {
    try {
      common::py::import_module(module.c_str());
    } catch (const nb::python_error&) {
      return nb::none();
    }
  }
  return nb::getattr(modules[module.c_str()], std::string(column.enum_name).c_str(), nb::none());
}

using common::py::text_of;

}  // namespace

void Record::init(const TableSpec& spec) {
  table = &spec;
  values.assign(spec.columns.size(), nb::none());
  relations.assign(spec.relations.size(), nb::object());
  dirty.assign(spec.columns.size(), false);
}

int Record::traverse(visitproc visit, void* arg) const {
  for (const nb::object& value : values) {
    if (int result = common::py::visit_all(visit, arg, value)) return result;
  }
  for (const nb::object& relation : relations) {
    if (int result = common::py::visit_all(visit, arg, relation)) return result;
  }
  return common::py::visit_all(visit, arg, session);
}

void Record::clear() {
  for (nb::object& value : values) value = nb::none();
  for (nb::object& relation : relations) relation = nb::object();
  session = nb::object();
}

bool is_record(nb::handle obj) { return nb::isinstance<Record>(obj); }

Record& record_of(nb::handle obj) {
  if (!is_record(obj)) {
    throw nb::type_error(("Expected a record of the library database, got " +
                          text_of(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))).attr("__name__")) + ".")
                             .c_str());
  }
  return *nb::inst_ptr<Record>(obj);
}

void register_record_class(const TableSpec& table, nb::handle cls) { record_classes[slot_of(table)] = cls.ptr(); }

nb::handle record_class(const TableSpec& table) { return record_classes[slot_of(table)]; }

nb::object new_record(const TableSpec& table, nb::handle cls, nb::kwargs values) {
  nb::object self = nb::inst_alloc(cls);
  init_record(self, table, values);
  return self;
}

void init_record(nb::handle self, const TableSpec& table, nb::kwargs values) {
  if (nb::inst_ready(self)) throw nb::type_error("A record is initialised once.");
  new (nb::inst_ptr<Record>(self)) Record();
  nb::inst_mark_ready(self);
  record_of(self).init(table);
  for (auto [key, value] : values) {
    std::string name = nb::cast<std::string>(key);
    std::size_t column = table.column_index(name);
    if (column != npos) {
      set_column(self, column, value);
      continue;
    }
    std::size_t relation = table.relation_index(name);
    if (relation == npos) {
      throw nb::type_error(("'" + name + "' is an invalid keyword argument for " + std::string(table.class_name)).c_str());
    }
    set_relation(self, relation, value);
  }
}

nb::object get_column(nb::handle self, std::size_t column) { return record_of(self).values[column]; }

void set_column(nb::handle self, std::size_t column, nb::handle value) {
  Record& record = record_of(self);
  record.values[column] = nb::borrow(value);
  if (record.persistent) {
    note_changed(self);
    record.dirty[column] = true;
  }
}

nb::object get_relation(nb::handle self, std::size_t relation) {
  Record& record = record_of(self);
  if (record.relations[relation].is_valid()) return record.relations[relation];
  const RelationSpec& spec = record.table->relations[relation];
  const TableSpec* target = find_table(spec.target);
  nb::object value;
  if (spec.kind == RelationKind::kManyToOne) {
    nb::object key = record.values[record.table->column_index(spec.local_column)];
    value = nb::none();
    if (!key.is_none() && attached(record)) {
      std::size_t remote = target->column_index(spec.remote_column);
      if (remote == target->primary_key()) {
        value = load_by_key(record.session, *target, key);
      } else {
        nb::list rows = nb::borrow<nb::list>(load_where(record.session, *target, remote, key, {}));
        if (nb::len(rows) > 0) value = rows[0];
      }
    }
  } else {
    nb::object key = record.values[record.table->column_index(spec.local_column)];
    nb::list rows;
    if (record.persistent && attached(record) && !key.is_none()) {
      rows = nb::borrow<nb::list>(
          load_where(record.session, *target, target->column_index(spec.remote_column), key, spec.order_by));
    }
    if (spec.kind == RelationKind::kOneToOne) {
      value = nb::len(rows) > 0 ? nb::object(rows[0]) : nb::none();
    } else {
      value = new_relation_list(self, relation);
      nb::cast<RelationList&>(value).items = rows;
    }
  }
  // Loading may have filled it (a row read back links itself); what is there wins.
  if (!record.relations[relation].is_valid()) record.relations[relation] = value;
  return record.relations[relation];
}

void set_relation(nb::handle self, std::size_t relation, nb::handle value) {
  Record& record = record_of(self);
  const RelationSpec& spec = record.table->relations[relation];
  if (!value.is_none() && spec.kind != RelationKind::kOneToMany) record_of(value);
  switch (spec.kind) {
    case RelationKind::kManyToOne: link_many_to_one(self, relation, value); break;
    case RelationKind::kOneToOne: link_one_to_one(self, relation, value); break;
    case RelationKind::kOneToMany: {
      RelationList& list = collection(self, relation);
      nb::list old = list.items;
      nb::list wanted(value);
      list.items = nb::list();
      std::size_t back = back_index(spec);
      for (nb::handle item : old) {
        if (!contains_identity(wanted, item) && back != npos) set_raw(item, back, nb::none());
      }
      for (nb::handle item : wanted) list.append(item);
      break;
    }
  }
}

void RelationList::append(nb::handle item) {
  Record& owner_record = record_of(owner);
  const RelationSpec& spec = owner_record.table->relations[relation];
  record_of(item);
  std::size_t back = back_index(spec);
  if (back != npos) {
    link_many_to_one(item, back, owner);  // adds it here, unless it was here already
  } else if (!contains_identity(items, item)) {
    items.append(item);
  }
}

void RelationList::remove(nb::handle item) {
  if (!contains_identity(items, item)) throw nb::value_error("list.remove(x): x not in list");
  remove_identity(items, item);
  const RelationSpec& spec = record_of(owner).table->relations[relation];
  std::size_t back = back_index(spec);
  if (back != npos) set_raw(item, back, nb::none());
}

void RelationList::extend(nb::handle new_items) {
  for (nb::handle item : nb::list(new_items)) append(item);
}

int RelationList::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, owner, items); }

void RelationList::clear() {
  owner = nb::none();
  items = nb::list();
}

SqlValue to_sql(const ColumnSpec& column, nb::handle value) {
  if (value.is_none()) return std::monostate{};
  PyObject* raw = value.ptr();
  switch (column.type) {
    case ColumnType::kInteger:
    case ColumnType::kBoolean: {
      nb::object number = nb::steal(PyNumber_Index(raw));
      if (!number.is_valid()) {
        PyErr_Clear();
        throw nb::type_error(("The column " + std::string(column.name) + " takes an integer.").c_str());
      }
      long long result = PyLong_AsLongLong(number.ptr());
      if (result == -1 && PyErr_Occurred()) throw nb::python_error();
      return static_cast<std::int64_t>(result);
    }
    case ColumnType::kFloat: {
      double result = PyFloat_AsDouble(raw);
      if (result == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw nb::type_error(("The column " + std::string(column.name) + " takes a number.").c_str());
      }
      // SQLite keeps no NaN: it is stored as NULL.
      if (std::isnan(result)) return std::monostate{};
      return result;
    }
    case ColumnType::kString: {
      if (PyUnicode_Check(raw)) return nb::cast<std::string>(value);
      if (PyLong_Check(raw) || PyFloat_Check(raw)) return text_of(value);
      throw nb::type_error(("The column " + std::string(column.name) + " takes text, not " +
                            text_of(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(raw))).attr("__name__")) + ".")
                               .c_str());
    }
    case ColumnType::kTimestamp: return common::sql::py::storage_time_text(value);
    case ColumnType::kJson: return json_serializer(value);
    case ColumnType::kEnum: {
      // A member is stored by its name, also when it is a text itself.
      nb::object enum_base = common::py::cached_module("enum").attr("Enum");
      int is_member = PyObject_IsInstance(raw, enum_base.ptr());
      if (is_member < 0) throw nb::python_error();
      if (is_member == 1) {
        return nb::cast<std::string>(value.attr("name"));
      }
      if (PyUnicode_Check(raw)) return nb::cast<std::string>(value);
      throw nb::type_error(("The column " + std::string(column.name) + " takes a member of its enumeration.").c_str());
    }
  }
  return std::monostate{};
}

nb::object from_sql(const ColumnSpec& column, const SqlValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return nb::none();
  switch (column.type) {
    case ColumnType::kInteger:
      if (const auto* number = std::get_if<std::int64_t>(&value)) return nb::int_(*number);
      break;
    case ColumnType::kBoolean:
      if (const auto* number = std::get_if<std::int64_t>(&value)) return nb::bool_(*number != 0);
      if (const auto* text = std::get_if<std::string>(&value)) return nb::bool_(*text == "true" || *text == "1");
      break;
    case ColumnType::kFloat:
      if (const auto* number = std::get_if<double>(&value)) return nb::float_(*number);
      if (const auto* number = std::get_if<std::int64_t>(&value)) return nb::float_(static_cast<double>(*number));
      break;
    case ColumnType::kTimestamp:
      if (const auto* text = std::get_if<std::string>(&value)) {
        return common::py::cached_module("datetime").attr("datetime").attr("fromisoformat")(*text);
      }
      break;
    case ColumnType::kJson:
      if (const auto* text = std::get_if<std::string>(&value)) return common::py::json_loads(*text);
      break;
    case ColumnType::kEnum:
      if (const auto* text = std::get_if<std::string>(&value)) {
        nb::object type = enum_type(column);
        if (!type.is_none()) return type[nb::str(text->data(), text->size())];
        return nb::str(text->data(), text->size());
      }
      break;
    case ColumnType::kString: break;
  }
  return std::visit(
      [](const auto& stored) -> nb::object {
        using V = std::decay_t<decltype(stored)>;
        if constexpr (std::is_same_v<V, std::int64_t>) {
          return nb::int_(stored);
        } else if constexpr (std::is_same_v<V, double>) {
          return nb::float_(stored);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return nb::str(stored.data(), stored.size());
        } else if constexpr (std::is_same_v<V, common::sql::Blob>) {
          return nb::bytes(stored.bytes.data(), stored.bytes.size());
        } else {
          return nb::none();
        }
      },
      value);
}

std::string json_serializer(nb::handle obj) { return common::sql::py::json_serializer(obj, kSerializerModule); }

nb::tuple Table::columns() const {
  nb::list names;
  for (const ColumnSpec& column : spec->columns) names.append(nb::str(column.name.data(), column.name.size()));
  return nb::tuple(names);
}

nb::dict MetaData::tables() const {
  nb::dict tables;
  for (const TableSpec& table : library_tables()) tables[nb::str(table.name.data(), table.name.size())] = nb::cast(Table{&table});
  return tables;
}

nb::list MetaData::sorted_tables() const {
  std::vector<const TableSpec*> order;
  for (const TableSpec& table : library_tables()) order.push_back(&table);
  std::stable_sort(order.begin(), order.end(),
                   [](const TableSpec* a, const TableSpec* b) { return flush_rank(a->name) < flush_rank(b->name); });
  nb::list tables;
  for (const TableSpec* table : order) tables.append(nb::cast(Table{table}));
  return tables;
}

nb::object make_scan_status(const char* module) {
  using namespace nb::literals;
  nb::list members;
  members.append(nb::make_tuple("STARTED", "started"));
  members.append(nb::make_tuple("COMPLETED", "completed"));
  members.append(nb::make_tuple("FAILED", "failed"));
  nb::object type = common::py::cached_module("enum").attr("Enum")(
      "ScanStatus", members, "module"_a = module, "qualname"_a = "ScanStatus", "type"_a = nb::handle(&PyUnicode_Type));
  type.attr("__doc__") = "An indicator of scan state";
  common::py::hold_object(kScanStatusKey, type);
  return type;
}

nb::object scan_status_member(const char* member) { return common::py::held_object(kScanStatusKey).attr(member);
}

nb::dict scan_type_map() {
  static constexpr std::array<std::pair<const char*, const char*>, 11> kGroups = {{
      {"ACCURACY METRICS RCA", "Accuracy"},
      {"ACCURACY METRICS", "Accuracy"},
      {"BIAS METRICS RCA", "Bias"},
      {"BIAS METRICS", "Bias"},
      {"BIAS SOURCES", "Bias"},
      {"CONCEPT DRIFT METRICS RCA", "Drift"},
      {"CONCEPT DRIFT METRICS", "Drift"},
      {"DATA ISSUES", "Data"},
      {"DRIFT METRICS RCA", "Drift"},
      {"DRIFT METRICS", "Drift"},
      {"LEAKAGE SOURCES", "Leakage"},
  }};
  nb::dict map;
  for (const auto& [name, group] : kGroups) map[name] = group;
  return map;
}

nb::object record_json_fields(nb::handle self) {
  std::string_view table = record_of(self).table->name;
  if (table == "project") {
    return nb::make_tuple("id", "name", "owner_id", "created", "modified", "owner", "selection_criteria", "deleted");
  }
  if (table == "contributor") return nb::make_tuple("id", "user_id", "project_id", "read_only");
  if (table == "users") return nb::make_tuple("id", "username", "full_name", "is_active", "roles");
  nb::list names;
  for (const ColumnSpec& column : record_of(self).table->columns) names.append(nb::str(column.name.data(), column.name.size()));
  return nb::tuple(names);
}

nb::object segment_repr(nb::handle self) {
  Record& record = record_of(self);
  const TableSpec& table = *record.table;
  auto shown = [&](std::string_view column) { return text_of(record.values[table.column_index(column)]); };
  return nb::str(("<Segment " + shown("id") + ": " + shown("scan_id") + " " + shown("business_rule") + " " +
                  shown("volume_percent_total") + ">")
                     .c_str());
}

nb::object user_repr(nb::handle self) {
  Record& record = record_of(self);
  const TableSpec& table = *record.table;
  auto shown = [&](std::string_view column) { return text_of(record.values[table.column_index(column)]); };
  return nb::str(("<User [" + shown("id") + "] " + shown("username") + " \"" + shown("full_name") + "\">").c_str());
}

nb::object user_rolenames(nb::handle self) {
  Record& record = record_of(self);
  nb::object roles = record.values[record.table->column_index("roles")];
  if (!PyUnicode_Check(roles.ptr())) return nb::list();
  return roles.attr("split")(",");
}

nb::object config_str(nb::handle self) {
  Record& record = record_of(self);
  return nb::str(("<PELLAR:Config " + text_of(record.values[0]) + "=" + text_of(record.values[1]) + ">").c_str());
}

nb::object schema_version_repr(nb::handle self) {
  return nb::str(("<PELLAR:Schema version " + text_of(record_of(self).values[0]) + ">").c_str());
}

nb::object scan_duration(nb::handle self) {
  Record& record = record_of(self);
  nb::object start = record.values[record.table->column_index("start_time")];
  nb::object end = record.values[record.table->column_index("end_time")];
  if (start.is_none() || end.is_none()) return nb::int_(0);
  return (end - start).attr("total_seconds")();
}

}  // namespace pellar::core::db::py
