#pragma once

#include <cstdint>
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

}  // namespace pellar::core::datasets
