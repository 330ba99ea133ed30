#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/sql/migrate.hpp"

namespace pellar::core::db {

// The library database's schema as native tables: every table with its columns (types,
// keys, client-side defaults, foreign keys) and its relations. The record classes, the
// table creation and the flush order are all read from here, so column names only ever
// come from these declarations.

enum class ColumnType { kInteger, kString, kFloat, kBoolean, kTimestamp, kJson, kEnum };

/// A value the client fills in when a row is inserted with the column unset.
enum class InsertDefault { kNone, kShortUuid, kUtcNow, kLocalNow, kFalse, kTrue, kZeroInt, kZeroFloat };

struct ColumnSpec {
  std::string_view name;
  ColumnType type = ColumnType::kString;
  bool primary_key = false;
  std::string_view foreign_key = {};  // "table.column"
  InsertDefault insert_default = InsertDefault::kNone;
  bool utc_on_update = false;    // set to the current UTC time on every update
  bool emit_foreign_key = true;  // false: the join exists, the DDL has no clause
  bool indexed = false;
  std::string_view server_default = {};
  std::string_view enum_name = {};  // kEnum: the enumeration's class name
};

enum class RelationKind {
  kManyToOne,  // this row's `local_column` names the target row's `remote_column`
  kOneToMany,  // the target rows whose `remote_column` equals this row's `local_column`
  kOneToOne,   // as kOneToMany, seen as one row or none
};

struct RelationSpec {
  std::string_view name;
  std::string_view target;  // table name
  RelationKind kind;
  std::string_view local_column;
  std::string_view remote_column;
  std::string_view back_populates = {};  // the relation of the target that mirrors this one
  std::string_view order_by = {};        // a column of the target
};

struct TableSpec {
  std::string_view name;
  std::string_view class_name;
  std::vector<ColumnSpec> columns;
  std::vector<RelationSpec> relations;

  /// Index of a column or relation by name; npos when there is none.
  std::size_t column_index(std::string_view column) const;
  std::size_t relation_index(std::string_view relation) const;
  /// Index of the primary-key column.
  std::size_t primary_key() const;
  /// Checks an ORDER BY list (column names, comma-separated); `InvalidArgument` names the
  /// first one the table does not have.
  void check_order_by(std::string_view order_by) const;
};

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

/// The 19 tables of the library database, in the order the record package registers
/// them: chartsubmission, datafeatureprofile, config, contributor, data, dataconfig,
/// model, migration, project, scan, scanconfig, scantype, issue, metric, segment,
/// issueaggregate, schema_version, snapshot, users.
const std::vector<TableSpec>& library_tables();

/// The pattern table of a new record (`template`); not part of the library database.
const TableSpec& template_table();

/// A table of the library (or the template) by name; nullptr when unknown.
const TableSpec* find_table(std::string_view name);

/// Position of a table in the insert order: every table after the tables it refers to.
std::size_t flush_rank(std::string_view table);

/// "CREATE TABLE IF NOT EXISTS ..." for one table.
std::string create_table_sql(const TableSpec& table);

/// The library's table set for the migration runner.
const common::sql::TableSet& library_table_set();

}  // namespace pellar::core::db
