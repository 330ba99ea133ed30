#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::implementations::test_recommenders {

// A table cannot hold a repeated record that the table its rows came from does not hold: a
// column worked out row by row splits repeats, never makes one. So the chance that a table
// repeats a row by chance is read over the columns its rows kept from their source.

/// One parent table of a data state, as the duplicate-row recommender reads it.
struct SourceTable {
  std::vector<std::string> columns;
  std::size_t rows = 0;
};

/// The positions of the table's columns over which its repeated rows are judged by chance;
/// none where the table is offered no duplicate-row test of its own. A slice that library code
/// cut from data the script handed it (a search's fold, as the script's transformer returns
/// it) is offered none: its repeats are those of the data the script handed over. A table of
/// one parent of as many rows (the parent's rows, with columns worked out beside them) is
/// judged over the columns that parent holds, where it holds some; any other table over all
/// of its columns.
std::optional<std::vector<std::size_t>> repeat_judged_columns(const std::vector<std::string>& columns, std::size_t rows,
                                                              bool library_slice,
                                                              const std::vector<SourceTable>& parents);

}  // namespace pellar::engine::implementations::test_recommenders
