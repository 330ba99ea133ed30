#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::engine::entities::scanner {

// The category counts of a data state's metadata record: each present value of a
// categorical column, by the text the interpreter writes it with, and how many rows hold it,
// the most frequent first, as pandas counts the column's values.

struct CategoryCount {
  std::string text;
  std::int64_t rows = 0;
};

/// The counts of a float64 column, a signed integer column or a column of texts (see
/// `text_column_counts`), the most frequent first; nothing for any other column, and
/// nothing when two values are held by as many rows (pandas orders those by a sort that
/// keeps no order among equals).
std::optional<std::vector<CategoryCount>> category_counts(const core::datasets::TableColumn& column);

}  // namespace pellar::engine::entities::scanner
