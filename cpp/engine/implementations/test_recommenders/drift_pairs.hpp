#pragma once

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

}  // namespace pellar::engine::implementations::test_recommenders
