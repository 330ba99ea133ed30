#pragma once

#include <cstdint>
#include <optional>

#include "core/datasets/table.hpp"

namespace pellar::engine::entities::scanner {

// The counts that the metadata record and the categorical test of a data state read of a
// column of texts, as pandas counts the column: missing cells, distinct present texts.
struct ColumnCounts {
  std::int64_t missing = 0;
  std::int64_t distinct = 0;
  std::int64_t present = 0;
};

/// The counts of a categorical table column whose present values were all texts, each
/// missing value written apart from them (texts then compare as the values do); nothing
/// for any other column.
std::optional<ColumnCounts> text_column_counts(const core::datasets::TableColumn& column);

}  // namespace pellar::engine::entities::scanner
