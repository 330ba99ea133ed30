#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// The counts of a column of texts over rows that hold each of its rows once, as a frame's
// `value_counts(sort=False)` of those rows lists them: present texts in order of first
// appearance, each with its number of rows.

struct TextCounts {
  /// Codes of the present texts, in order of first appearance among the rows.
  std::vector<std::int32_t> order;
  /// The number of rows of each code (indexed by code).
  std::vector<std::int64_t> counts;
};

/// The counts of the categorical column `column` read in the order `rows` (a permutation
/// of its rows).
TextCounts first_appearance_counts(const TableColumn& column, std::span<const std::int64_t> rows);

/// The distinct values of a categorical column as a sorted list of categories shows them:
/// the codes of the present texts in the order Python sorts the texts (by code point, which
/// is the order of their UTF-8 bytes), and the row of the first missing cell, whose value
/// ends the list.
struct SortedTexts {
  std::vector<std::int32_t> codes;
  std::optional<std::int64_t> first_missing;
};

SortedTexts sorted_texts(const TableColumn& column);
/// The same over the rows `rows` of the column, `first_missing` then a place in `rows`.
SortedTexts sorted_texts(const TableColumn& column, std::span<const std::int64_t> rows);

}  // namespace pellar::core::datasets
