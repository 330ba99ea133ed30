#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::pipelines {

// The levels a labelling step makes segments of: one level per distinct value of a column,
// in the order a sort of the values gives them, each with the mask of the rows that equal it.

struct ValueLevels {
  /// Per level, the first row holding its value (where the caller reads the value itself).
  std::vector<std::int64_t> first_rows;
  /// Per level, its row mask (1 where the row equals the level).
  std::vector<std::vector<std::uint8_t>> masks;
};

/// The levels of `column` as a sorted unique of its values gives them: the distinct present
/// values in ascending order, then, for a float column with NaN, one NaN level whose mask is
/// empty (NaN equals no value, itself included). The missing cells of a column of plain
/// texts form no level. Nothing for a text column with a missing cell written as a float NaN
/// ("nan"), another column with a missing value that is no float NaN, a float column
/// holding both 0.0 and -0.0 (one level, written as the caller's sort keeps it), or one
/// whose values compare neither as numbers nor as texts: the caller then sorts the values
/// itself.
std::optional<ValueLevels> sorted_levels(const datasets::TableColumn& column);

/// Whether a frame's column holds, row for row, the values of its cells in the frame's one
/// NumPy array of kind `array_kind` ('O' objects, 'f', 'i', 'u', 'b'), so that its levels are
/// those of the cells: numbers or truth values of the array's own kind, or, among objects,
/// plain texts, or numbers and truth values without a missing value (beside a NaN, objects
/// keep no order).
bool column_stands_for_cells(const datasets::TableColumn& column, char array_kind);

/// The row masks of levels the caller sorted itself. `codes` holds the level of each row
/// that `missing` does not flag (every row when `missing` is empty), in row order; a flagged
/// row belongs to no level. A level flagged in `empty_levels` (a value not equal to itself,
/// NaN) holds no row.
std::vector<std::vector<std::uint8_t>> coded_level_masks(std::span<const std::int64_t> codes,
                                                         std::span<const std::uint8_t> missing,
                                                         std::span<const std::uint8_t> empty_levels);

}  // namespace pellar::core::pipelines
