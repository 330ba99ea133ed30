/*
 * Picks out rows of a tree node by scanning a column, and turns whole columns into codes or bit
 * flags. Category work compares `column.key(row)`, while threshold work reads `column.values`
 * directly. The filters keep the order of the rows they are given, so ascending input gives
 * ascending sides.
 */
#include "core/algorithms/trees/tree_row_sets.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/algorithms/issue_tree_growth.hpp"

namespace pellar::core::algorithms::trees {

std::vector<std::int64_t> rows_with_key(const TreeColumn& column, std::span<const std::int64_t> rows, double key) {
  std::vector<std::int64_t> out;
  if (TreeColumn::is_missing(key)) return out;
  for (std::int64_t row : rows) {
    if (column.key(row) == key) out.push_back(row);
  }
  return out;
}

std::vector<std::int64_t> rows_by_value(const TreeColumn& column, std::span<const std::int64_t> rows, double value,
                                        bool below) {
  std::vector<std::int64_t> out;
  for (std::int64_t row : rows) {
    // A NaN fails both `<=` and `>`, so its row joins neither side and the two sides together can
    // hold fewer rows than the node.
    const double v = column.values[static_cast<std::size_t>(row)];
    if (below ? v <= value : v > value) out.push_back(row);
  }
  return out;
}

std::vector<std::vector<std::int64_t>> sides_by_key(const TreeColumn& column, std::span<const std::int64_t> rows) {
  std::vector<std::vector<std::int64_t>> sides;
  // Each key rescans all of `rows`, and a missing key still adds an empty side, so side k stays
  // matched to key k.
  for (double key : keys_in_order(column, rows)) sides.push_back(rows_with_key(column, rows, key));
  return sides;
}

std::array<std::vector<std::int64_t>, 2> sides_by_threshold(const TreeColumn& column,
                                                            std::span<const std::int64_t> rows, double value) {
  return {rows_by_value(column, rows, value, true), rows_by_value(column, rows, value, false)};
}

bool holds_key(const TreeColumn& column, std::int64_t rows, double key) {
  if (TreeColumn::is_missing(key)) return false;
  for (std::int64_t row = 0; row < rows; ++row) {
    if (column.key(row) == key) return true;
  }
  return false;
}

std::vector<std::int64_t> rows_at_places(std::span<const std::int64_t> positions,
                                         std::span<const std::int64_t> marked) {
  std::vector<std::int64_t> out;
  for (std::int64_t k : marked) {
    // Positions {4, 7, 9} with marks {2, 0, 5} give {9, 4}: order follows `marked`, and 5 is
    // skipped.
    if (k >= 0 && k < static_cast<std::int64_t>(positions.size()))
      out.push_back(positions[static_cast<std::size_t>(k)]);
  }
  return out;
}

std::int32_t column_codes(const TreeColumn& column, std::vector<std::int32_t>& out) {
  if (column.encoded) {
    out = column.codes;
    return column.categories;
  }
  std::unordered_map<double, std::int32_t> codes;
  std::vector<double> distinct;
  for (double value : column.values) {
    // The 0 is a placeholder until the sort fixes the codes: 5, NaN, 2, 5 becomes 1, -1, 0, 1 with
    // count 2. NaN must stay out, as it equals nothing, itself included, and would break the
    // sort's ordering.
    if (!std::isnan(value) && codes.emplace(value, 0).second) distinct.push_back(value);
  }
  std::sort(distinct.begin(), distinct.end());
  for (std::size_t k = 0; k < distinct.size(); ++k) codes[distinct[k]] = static_cast<std::int32_t>(k);
  out.resize(column.values.size());
  for (std::size_t row = 0; row < out.size(); ++row) {
    out[row] = std::isnan(column.values[row]) ? -1 : codes[column.values[row]];
  }
  return static_cast<std::int32_t>(distinct.size());
}

void mark_keys(const TreeColumn& column, std::span<const double> keys, std::uint8_t bit,
               std::vector<std::uint8_t>& flags) {
  // The length of `flags` sets how many rows are read, so the caller sizes it first; OR-ing leaves
  // bits from earlier calls in place.
  for (std::size_t row = 0; row < flags.size(); ++row) {
    const double key = column.key(static_cast<std::int64_t>(row));
    if (TreeColumn::is_missing(key)) continue;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) flags[row] |= bit;
  }
}

}  // namespace pellar::core::algorithms::trees
