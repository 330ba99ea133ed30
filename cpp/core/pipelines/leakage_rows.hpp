#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/pipelines/leakage_scores.hpp"

namespace pellar::core::pipelines {

// The rows a leakage step writes for one segment: one per feature, in feature order, with the
// score, the segment's volume and the verdict. Rows that leak are also the step's issue rows;
// rows that are reported become issues, the others count as tested.

struct LeakageRow {
  std::size_t feature = 0;
  double value = 0.0;
  std::int64_t volume = 0;
  LeakageVerdict verdict;
};

/// The rows of a segment of `volume` rows in which feature f scores `values[f]`.
std::vector<LeakageRow> segment_leakage_rows(std::span<const double> values, std::int64_t volume, double threshold,
                                             double volume_threshold);

}  // namespace pellar::core::pipelines
