/*
 * Evens out the two groups of a segment within each outcome by redrawing rows. Flags or row lists
 * become four cells of ascending positions, the cell sizes give one target per outcome, and the
 * caller's picker chooses the positions that fill the resized cells. Cells built from flags hold
 * positions within the segment, not source rows, until drawn_order maps them, so that step comes
 * last. The steps share the index order of the Cell enum.
 */
#include "core/pipelines/resampling.hpp"

#include "core/algorithms/confusion_counts.hpp"

#include <algorithm>
#include <utility>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>

namespace pellar::core::pipelines {

namespace {

// Interpolates between the smaller and the larger group: counts 3 and 6 with ratio 0.5 give 4.5,
// truncated to 4. A group without rows yields 0, so a positive target means that both cells have
// rows to pick from.
std::int64_t outcome_target(std::int64_t unprivileged, std::int64_t privileged, double ratio) {
  if (unprivileged == 0 || privileged == 0) return 0;
  const double low = static_cast<double>(std::min(unprivileged, privileged));
  const double high = static_cast<double>(std::max(unprivileged, privileged));
  const double target = std::trunc(low * (1.0 - ratio) + high * ratio);
  return target > 0 ? static_cast<std::int64_t>(target) : 0;
}

std::vector<std::int64_t> both(std::span<const std::int64_t> a, std::span<const std::int64_t> b) {
  std::vector<std::int64_t> rows;
  // std::set_intersection requires both inputs ascending and writes its output ascending; unsorted
  // lists could lose matches.
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(rows));
  return rows;
}

}  // namespace

ResampleTargets resample_targets(const std::array<std::int64_t, 4>& counts, double ratio) {
  return {outcome_target(counts[kUnprivilegedPositive], counts[kPrivilegedPositive], ratio),
          outcome_target(counts[kUnprivilegedNegative], counts[kPrivilegedNegative], ratio)};
}

std::array<std::vector<std::int64_t>, 4> cell_rows(std::span<const std::int64_t> positive,
                                                   std::span<const std::int64_t> negative,
                                                   std::span<const std::int64_t> privileged,
                                                   std::span<const std::int64_t> unprivileged) {
  std::array<std::vector<std::int64_t>, 4> cells;
  cells[kUnprivilegedPositive] = both(unprivileged, positive);
  cells[kPrivilegedPositive] = both(privileged, positive);
  cells[kUnprivilegedNegative] = both(unprivileged, negative);
  cells[kPrivilegedNegative] = both(privileged, negative);
  return cells;
}

std::array<std::vector<std::int64_t>, 4> segment_cells(std::span<const std::int64_t> segment,
                                                       std::span<const std::uint8_t> flags) {
  namespace flag = algorithms::row_flag;
  // The segment's positive, negative, privileged and unprivileged rows.
  constexpr std::uint8_t kBits[4] = {flag::kPositiveLabel, flag::kNegativeLabel, flag::kPrivileged,
                                     flag::kUnprivileged};
  std::array<std::vector<std::int64_t>, 4> listed;
  // Walking i upwards leaves the four lists sorted, which the intersections in cell_rows depend
  // on. Position i is stored rather than segment[i], and a row with several bits set enters
  // several lists.
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const std::uint8_t row = flags[static_cast<std::size_t>(segment[i])];
    for (std::size_t b = 0; b < 4; ++b) {
      if ((row & kBits[b]) != 0) listed[b].push_back(static_cast<std::int64_t>(i));
    }
  }
  return cell_rows(listed[0], listed[1], listed[2], listed[3]);
}

std::array<std::vector<std::int64_t>, 4> resampled_cells(std::array<std::vector<std::int64_t>, 4> cells, double ratio,
                                                         const CellPicker& pick) {
  std::array<std::int64_t, 4> counts{};
  // Sizes are taken before the first draw, so replacing the positive cells cannot shift the
  // negative target.
  for (std::size_t c = 0; c < 4; ++c) counts[c] = static_cast<std::int64_t>(cells[c].size());
  const ResampleTargets targets = resample_targets(counts, ratio);
  auto draw = [&](std::size_t first, std::int64_t size) {
    // Returning before pick runs means an outcome left alone uses up no random draws.
    if (size <= 0) return;
    // The two groups of an outcome are neighbours in Cell, so first and first + 1 cover the pair;
    // reordering the enum would break this.
    for (std::size_t c = first; c < first + 2; ++c) {
      const std::vector<std::int64_t>& cell = cells[c];
      std::vector<std::int64_t> drawn;
      drawn.reserve(static_cast<std::size_t>(size));
      for (std::int64_t at : pick(cell.size(), size)) {
        if (at < 0 || static_cast<std::size_t>(at) >= cell.size()) {
          throw std::out_of_range("a pick names row " + std::to_string(at) + " of a cell of " +
                                  std::to_string(cell.size()) + " rows");
        }
        drawn.push_back(cell[static_cast<std::size_t>(at)]);
      }
      // The picks are read out of this same cell, so they are gathered in a separate vector and
      // moved in once reading is done.
      cells[c] = std::move(drawn);
    }
  };
  draw(kUnprivilegedPositive, targets.positive);
  draw(kUnprivilegedNegative, targets.negative);
  return cells;
}

std::vector<std::int64_t> drawn_order(const std::array<std::vector<std::int64_t>, 4>& cells,
                                      std::span<const std::int64_t> rows) {
  std::vector<std::int64_t> order;
  for (const auto& cell : cells) {
    for (std::int64_t at : cell) {
      if (at < 0 || static_cast<std::size_t>(at) >= rows.size()) {
        throw std::out_of_range("a drawn row " + std::to_string(at) + " is outside the segment's " +
                                std::to_string(rows.size()) + " rows");
      }
      // A position drawn several times yields its source row as many times.
      order.push_back(rows[static_cast<std::size_t>(at)]);
    }
  }
  return order;
}

}  // namespace pellar::core::pipelines
