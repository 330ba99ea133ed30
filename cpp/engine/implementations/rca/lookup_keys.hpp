#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::implementations::rca {

// A table that a merge or a join made repeats a record of one parent once for every row of
// the other parent whose key matches it. That other parent, the lookup, holds none of the
// repeated records' own columns, so a walk that follows those columns stops at the merge and
// never meets the step that put a key into the lookup twice. These rules let the walk go on
// to the lookup through the key.

/// Whether the test registered under `test_name` finds repeated records (rows, or the
/// identifiers of records), the issues that a merge makes through a lookup's key.
bool finds_repeated_records(std::string_view test_name);

/// One parent of a table whose issues the walk follows, as the walk sees it.
struct ParentTable {
  std::vector<std::string> columns;
  std::size_t rows = 0;
  /// The parent holds the columns the walk follows (it qualifies by the walk's filter).
  bool followed = false;
};

/// Per parent, the key columns through which the walk goes on to it; empty for a parent it
/// does not reach that way. A parent the walk does not follow is reached through the merge's
/// key that it repeats (`repeated_keys`, per parent the key that the merge which made the table
/// looked its rows up on, where two of the parent's rows hold one value of it; empty
/// otherwise, or where the scan recorded no key), whatever the rows: unmatched rows that the merge
/// dropped may hide the rows it repeated. Else it is reached when the table has more rows
/// than a parent the walk does follow (the merge repeated that parent's records): the key is
/// the columns the parent shares with every such followed parent and with the table, in the
/// parent's order. Nothing without a followed parent, or with a single parent.
std::vector<std::vector<std::string>> lookup_keys(const std::vector<std::string>& table_columns, std::size_t table_rows,
                                                  const std::vector<ParentTable>& parents,
                                                  const std::vector<std::vector<std::string>>& repeated_keys = {});

/// Whether a table of `table_columns` and `table_rows` was made from the rows of `parent` by a
/// step that combined them (a pivot, a group's aggregates): it holds fewer rows than the
/// parent, and each holds a column the other lacks. How often a key stands in such a table is
/// decided by that step, not by the parent's rows, whose own key may repeat by design (the
/// purchases a pivot makes one row a customer of); the walk that follows repeated records
/// stops at the table. A filter, a selection of columns, an added column or a stack of tables
/// keeps the parent's rows and columns as they were, and is walked through.
bool combined_from(const std::vector<std::string>& table_columns, std::size_t table_rows, const ParentTable& parent);

}  // namespace pellar::engine::implementations::rca
