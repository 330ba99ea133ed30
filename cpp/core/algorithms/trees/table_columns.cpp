/*
 * Fills a tree's column from a table's column, by one of three routes: texts are coded by code
 * point order, numbers of an object frame are coded by ascending number, and other numbers are
 * borrowed or copied uncoded. The coding routes also return, for each code, the first row that
 * holds its value. `text_code` and `number_code` later search those rows to find a value's code,
 * so they need the same source column and the `CodedRows` that `fill_column` returned for it.
 */
#include "core/algorithms/trees/table_columns.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/algorithms/trees/object_codes.hpp"

namespace pellar::core::algorithms::trees {

using datasets::ColumnType;
using datasets::TableColumn;

namespace {

constexpr double kExactLimit = 9007199254740992.0;  // 2^53

// The hashable key of a present value: the integer itself for an exact integer column, else
// the bits of its number (0.0 and -0.0 one key, as Python's dictionaries hold them).
std::uint64_t value_key(const TableColumn& source, bool integers, std::int64_t row) {
  // Keying by the double would merge integers such as 2^53 and 2^53 + 1, which round to the same
  // number.
  if (integers) return static_cast<std::uint64_t>(source.int64(row));
  double number = tree_number(source, row);
  // Not a no-op: -0.0 compares equal to 0.0, so this clears its sign bit before the bits are
  // copied.
  if (number == 0.0) number = 0.0;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &number, sizeof(bits));
  return bits;
}

// Codes the present values of a number, boolean or date-time column by ascending number.
CodedRows code_numbers(const TableColumn& source, TreeColumn& column) {
  const std::int64_t rows = source.rows();
  const bool integers = exact_integers(source);
  std::vector<std::int32_t> raw(static_cast<std::size_t>(rows), -1);
  std::unordered_map<std::uint64_t, std::int32_t> first_code;
  std::vector<double> numbers;
  std::vector<std::int64_t> first_rows;
  for (std::int64_t row = 0; row < rows; ++row) {
    // Rows that read as NaN keep the -1 set above, which `encode_in_order` takes as missing.
    if (std::isnan(tree_number(source, row))) continue;
    // The size is read before the push below, so a fresh value is numbered with the index its
    // number is about to take.
    auto [entry, fresh] =
        first_code.try_emplace(value_key(source, integers, row), static_cast<std::int32_t>(numbers.size()));
    if (fresh) {
      numbers.push_back(tree_number(source, row));
      first_rows.push_back(row);
    }
    raw[static_cast<std::size_t>(row)] = entry->second;
  }
  const std::vector<std::size_t> order = number_order(numbers);
  encode_in_order(raw, order, &numbers, column);
  CodedRows coded;
  // Reordered like the codes, so that position k holds a row of code k and the list is ascending
  // by value, as the binary searches below require.
  for (std::size_t k : order) coded.first_rows.push_back(first_rows[k]);
  return coded;
}

// Codes a categorical column of texts by the texts' code points.
CodedRows code_texts(const TableColumn& source, TreeColumn& column) {
  const std::int64_t rows = source.rows();
  const std::size_t entries = source.dictionary().size();
  // The table's codes follow first appearance: the present entries keep that order here.
  std::vector<std::int32_t> entry_code(entries, -1);
  std::vector<std::string> texts;
  std::vector<std::int64_t> first_rows;
  std::vector<std::int32_t> raw(static_cast<std::size_t>(rows), -1);
  for (std::int64_t row = 0; row < rows; ++row) {
    if (!source.valid(row)) continue;
    const auto entry = static_cast<std::size_t>(source.code(row));
    // Entries are numbered only when a valid row uses them, so a dictionary entry without rows
    // gets no code and no category.
    if (entry_code[entry] < 0) {
      entry_code[entry] = static_cast<std::int32_t>(texts.size());
      texts.push_back(source.dictionary()[entry]);
      first_rows.push_back(row);
    }
    raw[static_cast<std::size_t>(row)] = entry_code[entry];
  }
  const std::vector<std::size_t> order = text_order(texts);
  // A column with no present value counts as numbers too, as an empty column of objects does.
  std::vector<double> none;
  encode_in_order(raw, order, texts.empty() ? &none : nullptr, column);
  CodedRows coded;
  for (std::size_t k : order) coded.first_rows.push_back(first_rows[k]);
  return coded;
}

}  // namespace

double tree_number(const TableColumn& source, std::int64_t row) { return source.number(row); }

bool exact_integers(const TableColumn& source) { return source.type() == ColumnType::kInt64; }

ScalarKind frame_kind(const datasets::Table& table, ScalarKind array_kind) {
  // Only integer kinds can turn into objects here; the others are returned without scanning the
  // table.
  if (array_kind != ScalarKind::kInt && array_kind != ScalarKind::kUInt) return array_kind;
  for (const TableColumn& column : table.columns()) {
    for (std::int64_t row = 0; row < column.rows(); ++row) {
      // The limit itself counts, because 2^53 + 1 also rounds to it and the two can no longer be
      // told apart as doubles. One such cell in any column changes the kind of the whole frame;
      // NaN cells compare false and do not.
      if (std::abs(tree_number(column, row)) >= kExactLimit) return ScalarKind::kObject;
    }
  }
  return array_kind;
}

bool reads_natively(const TableColumn& column, ScalarKind kind) {
  if (column.type() != ColumnType::kCategorical) return true;
  // Categories have to be texts in an object frame, since `fill_column` reads a categorical
  // column's dictionary as texts whatever `kind` says.
  return kind == ScalarKind::kObject && column.coded_values() == datasets::CodedValues::kTexts;
}

CodedRows fill_column(const TableColumn& source, ScalarKind kind, TreeColumn& column) {
  // Clears codes and values left from an earlier fill, since the routes below set only the fields
  // they use.
  column = TreeColumn{};
  if (source.type() == ColumnType::kCategorical) return code_texts(source, column);
  if (kind == ScalarKind::kObject) return code_numbers(source, column);
  column.numeric = true;
  if (const double* values = source.contiguous_float64()) {
    // No copy is made, so the source's buffer must outlive each read of `column`. The empty result
    // means there are no codes to look up.
    column.values.borrow(std::span<const double>(values, static_cast<std::size_t>(source.rows())));
    return {};
  }
  column.values.resize(static_cast<std::size_t>(source.rows()));
  double* out = column.values.writable();
  for (std::int64_t row = 0; row < source.rows(); ++row) out[row] = tree_number(source, row);
  return {};
}

std::optional<std::int32_t> text_code(const TableColumn& source, const CodedRows& coded, std::string_view text) {
  const auto& rows = coded.first_rows;
  auto text_at = [&](std::int64_t row) -> std::string_view {
    return source.dictionary()[static_cast<std::size_t>(source.code(row))];
  };
  // The rows stand in for their texts, which are in code order, so the position found is the code
  // itself. A text that is absent lands on the next larger one or the end, hence the equality test
  // below.
  auto found = std::lower_bound(rows.begin(), rows.end(), text,
                                [&](std::int64_t row, std::string_view wanted) { return text_at(row) < wanted; });
  if (found == rows.end() || text_at(*found) != text) return std::nullopt;
  return static_cast<std::int32_t>(found - rows.begin());
}

std::optional<std::int32_t> number_code(const TableColumn& source, const CodedRows& coded, double number,
                                        std::optional<std::int64_t> integer) {
  const auto& rows = coded.first_rows;
  // NaN would break the ordering the search relies on, and missing values have no code.
  if (std::isnan(number)) return std::nullopt;
  auto found = std::lower_bound(rows.begin(), rows.end(), number,
                                [&](std::int64_t row, double wanted) { return tree_number(source, row) < wanted; });
  // Distinct integers can share one double, so the whole run of equal numbers is walked. If 2^53 +
  // 1 appears before 2^53, they take neighbouring codes in that order, and a search for the
  // integer 2^53 passes over the first and answers the second. Without `integer`, the first of the
  // run is taken.
  for (; found != rows.end() && tree_number(source, *found) == number; ++found) {
    // Integers a double rounds alike are told apart by their own value.
    if (!integer || !exact_integers(source) || source.int64(*found) == *integer) {
      return static_cast<std::int32_t>(found - rows.begin());
    }
  }
  return std::nullopt;
}

}  // namespace pellar::core::algorithms::trees
