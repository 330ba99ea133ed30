#pragma once

#include <optional>

#include "core/datasets/table.hpp"

namespace pellar::core::pipelines {

// The identical-values check of two frames' columns of numbers, truth values, date-times or
// texts: row by row equal, as NumPy's `equal` compares them (integers exactly, an unsigned
// 64-bit column beside a signed one included; an integer beside a float as doubles; texts by
// their characters), and no missing value on either side.

/// Whether the columns hold the same values in the same rows; nothing when they are of
/// kinds NumPy would not compare this way (coded values other than texts, date-times beside
/// numbers).
std::optional<bool> identical_columns(const datasets::TableColumn& first, const datasets::TableColumn& second);

}  // namespace pellar::core::pipelines
