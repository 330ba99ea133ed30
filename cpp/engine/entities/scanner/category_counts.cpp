/*
 * Counts how many rows hold each value of a column, for three kinds of column that differ in their
 * key: the double, the integer or the dictionary code. A tally keeps the first row of each key,
 * and `ordered` later reads the category's text from that row, sorts by count and gives up on
 * ties. Any other column yields nothing.
 */
#include "engine/entities/scanner/category_counts.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/value_text.hpp"

namespace pellar::engine::entities::scanner {
namespace {

namespace datasets = core::datasets;

// Counts by a key, each with the row that first held it (its value names the category:
// 0.0 and -0.0 are one value, written as the first of them is).
template <typename Key>
struct Tally {
  std::unordered_map<Key, std::size_t> slot;
  std::vector<std::pair<std::int64_t, std::int64_t>> first_and_rows;

  void add(Key key, std::int64_t row) {
    // The size is the index the new pair will get, so it must be read before emplace_back. Values
    // 5, 5, 7 in rows 0 to 2 give the pairs (0, 2) and (2, 1).
    auto [found, fresh] = slot.try_emplace(key, first_and_rows.size());
    if (fresh) first_and_rows.emplace_back(row, 0);
    ++first_and_rows[found->second].second;
  }
};

template <typename Key, typename Text>
std::optional<std::vector<CategoryCount>> ordered(const Tally<Key>& tally, Text text_of_row) {
  std::vector<CategoryCount> counts;
  counts.reserve(tally.first_and_rows.size());
  for (const auto& [first, rows] : tally.first_and_rows) counts.push_back({text_of_row(first), rows});
  std::sort(counts.begin(), counts.end(),
            [](const CategoryCount& a, const CategoryCount& b) { return a.rows > b.rows; });
  // Once sorted, equal counts are neighbours, so counts 4, 2, 2 return nothing. A column without
  // present values returns an empty list instead.
  for (std::size_t i = 1; i < counts.size(); ++i) {
    if (counts[i].rows == counts[i - 1].rows) return std::nullopt;
  }
  return counts;
}

}  // namespace

std::optional<std::vector<CategoryCount>> category_counts(const datasets::TableColumn& column) {
  const std::int64_t rows = column.rows();
  // A float64 column read from a narrower float matches no branch and yields nothing.
  if (column.type() == datasets::ColumnType::kFloat64 && column.source_kind() == datasets::StorageKind::kFloat &&
      column.source_itemsize() == 8) {
    Tally<double> tally;
    for (std::int64_t row = 0; row < rows; ++row) {
      const double value = column.float64(row);
      // NaN equals nothing, itself included, so as a key each one would open its own category.
      // Both zeros share one key, but the text comes from the first row, not from the key.
      if (!std::isnan(value)) tally.add(value == 0.0 ? 0.0 : value, row);
    }
    return ordered(tally, [&](std::int64_t row) {
      std::string text;
      common::append_float_text(text, column.float64(row));
      return text;
    });
  }
  if (column.type() == datasets::ColumnType::kInt64 && column.source_kind() == datasets::StorageKind::kSigned) {
    Tally<std::int64_t> tally;
    for (std::int64_t row = 0; row < rows; ++row) tally.add(column.int64(row), row);
    return ordered(tally, [&](std::int64_t row) {
      std::string text;
      common::append_int_text(text, column.int64(row));
      return text;
    });
  }
  if (column.type() == datasets::ColumnType::kCategorical && column.coded_values() == datasets::CodedValues::kTexts) {
    const std::vector<std::uint8_t>& missing = column.missing_entries();
    Tally<std::int32_t> tally;
    for (std::int64_t row = 0; row < rows; ++row) {
      const std::int32_t code = column.code(row);
      // A negative code marks a missing cell and must be ruled out before it serves as an index.
      // The missing flags go by code, not by row, and an empty list flags none.
      if (code >= 0 && (missing.empty() || missing[static_cast<std::size_t>(code)] == 0)) tally.add(code, row);
    }
    return ordered(tally,
                   [&](std::int64_t row) { return column.dictionary()[static_cast<std::size_t>(column.code(row))]; });
  }
  return std::nullopt;
}

}  // namespace pellar::engine::entities::scanner
