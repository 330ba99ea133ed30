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
/// the left parent from the right one when both hold the key.
struct MergeKeys {
  std::vector<std::string> left_on;
  std::vector<std::string> right_on;
  std::string how;
  std::uintptr_t left_table = 0;

  bool operator==(const MergeKeys&) const = default;
};

/// A merge call as the scan read it: its key arguments (each a list of column names, empty
/// where the call left it out), whether each side is matched on its index, `how`, and the two
/// tables' column names and index level names (a name that is no text, or none, as an empty
/// name); `names_read` is false where some column's name was no text; `left_table` the left
/// table's identity.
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

/// The key of a left merge under which the merged table repeats the records of its left
/// table, else empty. A left merge keeps every row of the left table and adds a row for each
/// further match: where the left key identifies the left table's rows (`key_identifies_left`)
/// and the merged table holds more rows than the left one, the right table held some key
/// more than once and each of those left records now stands in several rows. The key is
/// one column here; a key of several columns is not judged.
std::vector<std::string> repeated_left_key(const MergeKeys& merge, bool key_identifies_left, std::int64_t left_rows,
                                           std::int64_t merged_rows);

}  // namespace pellar::engine::entities::scanner
