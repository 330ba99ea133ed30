#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::entities::scanner {

/// The keys that a merge of two tables matched rows on: the left table's key columns, the
/// right table's, and how unmatched rows were kept ("inner", "left", "right", "outer" or
/// "cross"). A side matched on its index holds the names of the index's levels. `left_table`
/// is the identity of the left table's object (0 where unknown), by which the lineage tells
/// the left parent from the right one when both hold the key. An explode of a table's lists
/// (`explode_keys`), which keeps each row of the table and adds one for each further element
/// of its lists as a left merge adds one for each further match, is kept as `how` "explode"
/// with no keys and its table as the left one.
struct MergeKeys {
  std::vector<std::string> left_on;
  std::vector<std::string> right_on;
  std::string how;
  std::uintptr_t left_table = 0;
  /// The right table's identity (0 where unknown), its rows (-1 where unknown), and whether
  /// the merge matched it on its index (as the scan read the call).
  std::uintptr_t right_table = 0;
  std::int64_t right_rows = -1;
  bool right_by_index = false;

  bool operator==(const MergeKeys&) const = default;
};

/// A merge call as the scan read it: its key arguments (each a list of column names, empty
/// where the call left it out), whether each side is matched on its index, `how`, and the two
/// tables' column names and index level names (a name that is no text, or none, as an empty
/// name); `names_read` is false where some column's name was no text; `left_table` the left
/// table's identity, `right_table` and `right_rows` the right table's identity and rows.
struct MergeCall {
  std::vector<std::string> on;
  std::vector<std::string> left_on;
  std::vector<std::string> right_on;
  bool left_index = false;
  bool right_index = false;
  std::string how;
  std::vector<std::string> left_columns;
  std::vector<std::string> right_columns;
  std::vector<std::string> left_levels;
  std::vector<std::string> right_levels;
  bool names_read = true;
  std::uintptr_t left_table = 0;
  std::uintptr_t right_table = 0;
  std::int64_t right_rows = -1;
};

/// The merge call that a join of `left` on `on` (the left's key columns, empty for its index)
/// to the right table's index makes.
MergeCall join_call(std::vector<std::string> on, std::string how);

/// The keys of a merge call, decided as pandas decides them: `on` names the key of both
/// tables; `left_on` and `right_on` each side's own, where the other side may be matched on
/// its index instead; with no key named and no index, the columns the tables share, in the
/// left table's order. None for a cross merge, which matches none, and for a call that pandas
/// refuses (an index and `on` together, a side without its key, no column shared, keys of
/// unlike lengths), whose index key has an unnamed level, or whose shared columns are not all
/// known by name.
std::optional<MergeKeys> merge_keys(const MergeCall& call);

/// The right table's key when a table of `columns` holds every column of it, else empty: the
/// table that a merge looked its rows up in.
std::vector<std::string> right_key_in(const MergeKeys& merge, const std::vector<std::string>& columns);

/// The right table's key when a table holds it only as its index (its levels' names hold every
/// column of the key, its columns not all of them), else empty: a lookup that `set_index` made,
/// whose index repeats a key as often as the columns of the table it was made from do.
std::vector<std::string> right_key_in_index(const MergeKeys& merge, const std::vector<std::string>& columns,
                                            const std::vector<std::string>& levels);

/// The "explode" of the lists of the table whose identity is `table`.
MergeKeys explode_keys(std::uintptr_t table);

/// Whether the parent table whose identity is `parent`, one of the `parents` tables the made
/// table was made from, is the left table of the merge or explode that made it: the table of
/// that identity; for an explode of one table, which may be a step of the statement that
/// chained it (`orders.assign(...).explode(...)`), that one table.
bool is_left_parent(const MergeKeys& made, std::uintptr_t parent, std::size_t parents);

/// Whether a parent of the merged table (of identity `parent` and `parent_rows` rows) is a
/// table that the merge's statement folded into fewer rows, keyed by its index, before it
/// looked them up (`orders.join(flags.groupby(level="order_id").max(), on="order_id")`): it
/// is neither of the merge's tables, and the right one, matched on its index, holds fewer
/// rows. The parent's rows are not the rows looked up, so its values are no distribution that
/// the merged table's could drift from.
bool folded_into_lookup(const MergeKeys& made, std::uintptr_t parent, std::int64_t parent_rows);

/// The key under which a table made by a left merge or an explode (`made`, of `made_columns`
/// and `made_rows` rows) repeats the records of its left table (of `left_rows` rows, which its
/// columns `left_ids` identify), else empty. Both keep every row of the left table and add one
/// for each further match or list element: where the made table holds more rows than the left
/// one and keeps a column that identified the left rows, some of those records now stand in
/// several rows. A left merge's key is its left key, where that is one such column (a key of
/// several columns is not judged); an explode's is the first such column.
std::vector<std::string> repeated_left_key(const MergeKeys& made, const std::vector<std::string>& left_ids,
                                           const std::vector<std::string>& made_columns, std::int64_t left_rows,
                                           std::int64_t made_rows);

}  // namespace pellar::engine::entities::scanner
