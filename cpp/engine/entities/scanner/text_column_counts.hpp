#pragma once

#include <optional>

#include "core/datasets/table.hpp"
#include "engine/entities/scanner/column_counts.hpp"

namespace pellar::engine::entities::scanner {

/// The counts of a categorical table column whose present values were all texts, each
/// missing value written apart from them (texts then compare as the values do); nothing
/// for any other column.
std::optional<ColumnCounts> text_column_counts(const core::datasets::TableColumn& column);

}  // namespace pellar::engine::entities::scanner
