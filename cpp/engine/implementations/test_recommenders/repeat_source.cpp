#include "engine/implementations/test_recommenders/repeat_source.hpp"

#include <algorithm>
#include <utility>

namespace pellar::engine::implementations::test_recommenders {

namespace {

bool holds(const std::vector<std::string>& columns, const std::string& column) {
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// The parents a table of `rows` rows and `columns` holds its rows from: its one parent of as
// many rows (the parent's rows with columns worked out beside them), else each parent of more
// rows that holds every column of the table (some of its rows as they were there: a filter, or a
// split, whose parents are the table it split and the table its labels came from).
std::vector<const SourceTable*> row_sources(const std::vector<std::string>& columns, std::size_t rows,
                                            const std::vector<SourceTable>& parents) {
  if (parents.size() == 1 && parents.front().rows == rows) return {&parents.front()};
  std::vector<const SourceTable*> sources;
  for (const SourceTable& older : parents) {
    const bool all_held = std::all_of(columns.begin(), columns.end(),
                                      [&](const std::string& column) { return holds(older.columns, column); });
    if (older.rows > rows && all_held) sources.push_back(&older);
  }
  return sources;
}

// The positions among `kept` (of `columns`) that every table up the lines the rows of `table`
// came through holds, so long as some stay; where the rows may have come through several
// lines, those any of the lines keeps.
std::vector<std::size_t> source_held(const std::vector<std::string>& columns, std::vector<std::size_t> kept,
                                     const std::vector<std::string>& table_columns, std::size_t table_rows,
                                     const std::vector<SourceTable>& table_parents) {
  const std::vector<const SourceTable*> sources = row_sources(table_columns, table_rows, table_parents);
  if (sources.empty()) return kept;
  std::vector<std::size_t> judged;
  for (const SourceTable* source : sources) {
    std::vector<std::size_t> held;
    for (const std::size_t i : kept) {
      if (holds(source->columns, columns[i])) held.push_back(i);
    }
    const std::vector<std::size_t> line =
        held.empty() ? kept : source_held(columns, std::move(held), source->columns, source->rows, source->parents);
    judged.insert(judged.end(), line.begin(), line.end());
  }
  std::sort(judged.begin(), judged.end());
  judged.erase(std::unique(judged.begin(), judged.end()), judged.end());
  return judged;
}

}  // namespace

std::optional<std::vector<std::size_t>> repeat_judged_columns(const std::vector<std::string>& columns, std::size_t rows,
                                                              bool library_slice,
                                                              const std::vector<SourceTable>& parents) {
  if (library_slice) return std::nullopt;
  std::vector<std::size_t> all(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) all[i] = i;
  return source_held(columns, all, columns, rows, parents);
}

}  // namespace pellar::engine::implementations::test_recommenders
