#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::engine::implementations::test_recommenders {

// Which of a table's columns a drift test compares with an ancestor of the table. The drift
// measures read a categorical column's missing cell as a category of its own; a table cut
// from its ancestor by rows that hold the column's values only (the rows whose label is
// known, the months before a day) lacks that category by construction, not by drift.

/// What the recommender reads of one categorical column of a table and of the same column of
/// an ancestor it may be compared with.
struct ColumnPair {
  /// The table holds a missing cell of the column.
  bool own_missing = false;
  /// The ancestor holds a missing cell of the column.
  bool ancestor_missing = false;
  /// Every row of the table is a row of the ancestor (by its label, each label once there).
  bool rows_within = false;
  /// On those rows the table's values are the ancestor's.
  bool same_values = false;
};

/// Whether the table holds only present cells of the ancestor's column, unchanged: the steps
/// between them dropped the rows of the ancestor's missing cells (with others, perhaps) and
/// changed no value. The column is then compared on present values: with the nearest
/// ancestor that holds no missing cell of it, or, where the table's parent already holds
/// some, not at all (the table's values are the parent's present values).
bool holds_present_cells_only(const ColumnPair& pair);

/// A column of a user's table: its values and the text of its value type.
struct TypedColumn {
  core::datasets::TableColumn values;
  std::string type;
};

/// A user's table as the recommender compares it with another, read as far as a comparison
/// needs: its columns by name, and its row labels (a column per level of the index, in row
/// order). Whoever holds the table keeps what it answers alive as long as the table.
class LabelledTable {
 public:
  /// The one column named `name`, or null (none of that name, two of it, or cells that cannot
  /// be read).
  virtual const TypedColumn* column(std::string_view name) = 0;
  /// The row labels, or null when they cannot be read.
  virtual const core::datasets::Table* labels() = 0;

 protected:
  ~LabelledTable() = default;
};

/// A labelled table whose columns and labels are all at hand.
class HeldTable final : public LabelledTable {
 public:
  HeldTable(std::vector<TypedColumn> columns, core::datasets::Table labels)
      : columns_(std::move(columns)), labels_(std::move(labels)) {}
  const TypedColumn* column(std::string_view name) override;
  const core::datasets::Table* labels() override { return &labels_; }

 private:
  std::vector<TypedColumn> columns_;
  core::datasets::Table labels_;
};

/// A table and an ancestor it may be compared with, read column by column; the rows' labels are
/// matched once, on the first column that needs them. A label or a value is matched as the
/// user's values compare (texts by their texts, numbers by their numbers, a date-time by its
/// instant); a column named twice or absent, or holding values of mixed kinds, reads as no pair
/// of present cells.
class TablePair {
 public:
  /// Both tables are the caller's and outlive the pair.
  TablePair(LabelledTable& own, LabelledTable& ancestor) : own_(own), ancestor_(ancestor) {}

  /// What `holds_present_cells_only` reads of the column `name`, each fact only where the ones
  /// before it leave the rule to decide (a fact not read is false): the table's missing cells,
  /// the ancestor's, the rows' labels, their values.
  ColumnPair column_pair(std::string_view name);

  /// Whether the table's column `name` holds only present cells of the ancestor's, unchanged.
  bool present_cells_only(std::string_view name) { return holds_present_cells_only(column_pair(name)); }

  /// Whether every present value of the ancestor's column `name` is a value of the table's
  /// (false where either column cannot be read so).
  bool keeps_every_present_value(std::string_view name);

 private:
  const std::vector<std::int64_t>* label_positions();

  LabelledTable& own_;
  LabelledTable& ancestor_;
  bool labels_read_ = false;
  std::optional<std::vector<std::int64_t>> positions_;
};

}  // namespace pellar::engine::implementations::test_recommenders
