#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace pellar::core::pipelines {

// How many rows the resampling of one segment draws for each outcome: the size of every
// cell of that outcome lies between the smaller and the larger of its two groups' counts.

/// The four cells of a segment in their fixed order.
enum Cell { kUnprivilegedPositive = 0, kPrivilegedPositive = 1, kUnprivilegedNegative = 2, kPrivilegedNegative = 3 };

/// The number of rows drawn for each cell of an outcome: min·(1−ratio) + max·ratio,
/// truncated toward zero; 0 when the outcome is not resampled (an empty cell or a target
/// of 0 or less), which keeps both cells as they are.
struct ResampleTargets {
  std::int64_t positive = 0;
  std::int64_t negative = 0;
};

ResampleTargets resample_targets(const std::array<std::int64_t, 4>& counts, double ratio);

/// The rows of each cell, ascending, from the ascending rows of each outcome and group: a
/// row is in a cell when it has the cell's outcome and is in the cell's group (a row listed
/// in both groups is in both cells).
std::array<std::vector<std::int64_t>, 4> cell_rows(std::span<const std::int64_t> positive,
                                                   std::span<const std::int64_t> negative,
                                                   std::span<const std::int64_t> privileged,
                                                   std::span<const std::int64_t> unprivileged);

/// The cells of a segment's rows by their outcome and group flags (algorithms::row_flag):
/// positions within `segment`, ascending, as `cell_rows` lists them.
std::array<std::vector<std::int64_t>, 4> segment_cells(std::span<const std::int64_t> segment,
                                                       std::span<const std::uint8_t> flags);

/// `size` positions into a cell of `population` rows, picked with replacement (the caller's
/// random generator).
using CellPicker = std::function<std::vector<std::int64_t>(std::size_t population, std::int64_t size)>;

/// The cells after the draw: each cell of a resampled outcome is replaced by the rows its
/// picks name, the positive cells first, then the negative ones (each unprivileged before
/// privileged, one `pick` each); an outcome that is not resampled keeps both cells.
std::array<std::vector<std::int64_t>, 4> resampled_cells(std::array<std::vector<std::int64_t>, 4> cells, double ratio,
                                                         const CellPicker& pick);

/// The rows of the cells one after another, in the cell order, each read through `rows` (the
/// positions of the segment's rows in the source).
std::vector<std::int64_t> drawn_order(const std::array<std::vector<std::int64_t>, 4>& cells,
                                      std::span<const std::int64_t> rows);

}  // namespace pellar::core::pipelines
