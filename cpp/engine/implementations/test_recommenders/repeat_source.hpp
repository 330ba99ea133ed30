#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::implementations::test_recommenders {

// A table cannot hold a repeated record that the table its rows came from does not hold: a
// column worked out row by row splits repeats, never makes one. So the chance that a table
// repeats a row by chance is read over the columns its rows kept from their source.

/// One parent table of a data state, as the duplicate-row recommender reads it, with its own
/// parents where it has one (the line of tables its rows came through).
struct SourceTable {
  std::vector<std::string> columns;
  std::size_t rows = 0;
  std::vector<SourceTable> parents;
};

/// The positions of the table's columns over which its repeated rows are judged by chance;
/// none where the table is offered no duplicate-row test of its own. A slice that library code
/// cut from data the script handed it (a search's fold, as the script's transformer returns
/// it) is offered none: its repeats are those of the data the script handed over. A table that
/// holds its rows from a parent (its one parent's rows with columns worked out beside them, or
/// some of the rows of a parent of more rows that holds all its columns: a filter, a split) is
/// judged over the
/// columns that parent holds, where it holds some, and so on up the line while each table
/// holds its rows from a parent: a column worked out at any step of that line (a score put
/// beside the rows, then the columns picked for the model and split) is left out, so long as
/// some column stays; where its rows may have come through several lines (a split's table and
/// the table of its labels), over the columns any of them keeps. Any other table is judged
/// over all of its columns.
std::optional<std::vector<std::size_t>> repeat_judged_columns(const std::vector<std::string>& columns, std::size_t rows,
                                                              bool library_slice,
                                                              const std::vector<SourceTable>& parents);

}  // namespace pellar::engine::implementations::test_recommenders
