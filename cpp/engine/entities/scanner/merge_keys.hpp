#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::entities::scanner {

/// The keys that a merge of two tables matched rows on: the left table's key columns, the
/// right table's, and how unmatched rows were kept ("inner", "left", "right", "outer" or
/// "cross"). A side matched on its index holds the names of the index's levels.
struct MergeKeys {
  std::vector<std::string> left_on;
  std::vector<std::string> right_on;
  std::string how;

  bool operator==(const MergeKeys&) const = default;
};

/// A merge call as the scan read it: its key arguments (each a list of column names, empty
/// where the call left it out), whether each side is matched on its index, `how`, and the two
/// tables' column names and index level names (a name that is no text, or none, as an empty
/// name); `names_read` is false where some column's name was no text.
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

/// The keys of a merge call from its `on`, `left_on`, `right_on` and `how` arguments alone,
/// without indexes or the tables' columns: none where the call names no key.
std::optional<MergeKeys> merge_keys(const std::vector<std::string>& on, const std::vector<std::string>& left_on,
                                    const std::vector<std::string>& right_on, const std::string& how);

/// The right table's key when a table of `columns` holds every column of it, else empty: the
/// table that a merge looked its rows up in.
std::vector<std::string> right_key_in(const MergeKeys& merge, const std::vector<std::string>& columns);

}  // namespace pellar::engine::entities::scanner
