#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/py/nb.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/session.hpp"
#include "core/db/schema.hpp"

namespace pellar::core::db::py {

// The records of the library database as Python sees them: one native class per table
// (module core.db.models.*), built from the table's declaration in schema.hpp. A record
// keeps its column values as Python values and its relations as loaded records; the two
// sides of a paired relation are kept in step in memory, and a relation not yet loaded is
// read through the record's session on first access.

/// The record state shared by every table's class.
class Record {
 public:
  const TableSpec* table = nullptr;
  std::vector<nb::object> values;     // per column; None when not set
  std::vector<nb::object> relations;  // per relation; unset: not loaded yet
  std::vector<bool> dirty;            // per column, changed since the row was stored
  nb::object session;                 // the LibrarySession the record belongs to, or unset
  bool persistent = false;            // the row exists in the database

  void init(const TableSpec& spec);
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// One class per table: the library's 19 tables and the template.
template <std::size_t N>
class TableRecord : public Record {};

inline constexpr std::size_t kTemplateSlot = 19;

/// The record of a Python object (TypeError when it is not one).
Record& record_of(nb::handle obj);
bool is_record(nb::handle obj);

/// Registers the class made for a table, so that rows read back become its instances.
void register_record_class(const TableSpec& table, nb::handle cls);
nb::handle record_class(const TableSpec& table);

/// A new, transient record of `table` with the keyword values (columns and relations).
nb::object new_record(const TableSpec& table, nb::handle cls, nb::kwargs values);

/// Initialises a record allocated by its class (its __init__), then sets the values.
void init_record(nb::handle self, const TableSpec& table, nb::kwargs values);

/// Column and relation access, with the relation rules above.
nb::object get_column(nb::handle self, std::size_t column);
void set_column(nb::handle self, std::size_t column, nb::handle value);
nb::object get_relation(nb::handle self, std::size_t relation);
void set_relation(nb::handle self, std::size_t relation, nb::handle value);
/// Drops what a relation holds in memory: it is read from the rows on its next access.
void forget_relation(nb::handle self, std::string_view relation);

// The list behind a one-to-many relation: appending or removing a record also sets or
// clears that record's side of the pair.
class RelationList {
 public:
  nb::object owner;
  std::size_t relation = 0;
  nb::list items;

  void append(nb::handle item);
  void remove(nb::handle item);
  void extend(nb::handle items);

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

// Conversions between Python values and the stored forms of each column type. An enumeration
// column reads back as a member of the enumeration held under its `enum_name`, else as text.
common::sql::SqlValue to_sql(const ColumnSpec& column, nb::handle value);
nb::object from_sql(const ColumnSpec& column, const common::sql::SqlValue& value);
/// Keeps the enumeration named `name` that the schema's enumeration columns of that name take.
void hold_column_enum(const char* name, nb::handle type);

/// The JSON text of a value for a library JSON column.
std::string json_serializer(nb::handle obj);
/// The key under which the binder holds the NumpyJsonEncoder that writes the library's JSON columns.
inline constexpr const char* kJsonEncoderKey = "db.NumpyJsonEncoder";

// The schema as Python sees it: Base.metadata and its tables.
struct Table {
  const TableSpec* spec = nullptr;
  std::string name() const { return std::string(spec->name); }
  nb::tuple columns() const;
  std::string repr() const { return "Table('" + name() + "')"; }
};

struct MetaData {
  /// Table name to Table, in registration order (the library's 19 tables).
  nb::dict tables() const;
  /// The tables in the order their rows are inserted.
  nb::list sorted_tables() const;
};

/// ScanStatus, the text enumeration of scan states, for the module `module`.
nb::object make_scan_status(const char* module);

/// A member of the ScanStatus enumeration made by `make_scan_status`.
nb::object scan_status_member(const char* member);

// Record-specific operations bound as methods of their classes.
nb::object record_json_fields(nb::handle self);
nb::object segment_repr(nb::handle self);
nb::object user_repr(nb::handle self);
nb::object user_rolenames(nb::handle self);
nb::object config_str(nb::handle self);
nb::object schema_version_repr(nb::handle self);
nb::object scan_duration(nb::handle self);

}  // namespace pellar::core::db::py
