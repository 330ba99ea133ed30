#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/pipelines/bias_statistics.hpp"

namespace pellar::core::pipelines {

// Which values of a categorical feature stand as segments of their own. A feature of many
// values (a zip code) has levels of a few rows each, whose outcome-by-group volumes differ
// from the other rows' only by chance; a segment of each would be a thousand segments
// without a finding, each test among them at a thousandth of the level. A value is kept as
// its own level only where its rows' volumes differ from those of the feature's other rows
// beyond chance at the run's level; the others are pooled into one level of the feature.

/// Per level, whether it stands alone: the chi-square of homogeneity of its four
/// outcome-by-group volumes against the other levels' together (the rare volumes pooled, as
/// `category_homogeneity_pvalue` pools categories) rejects at `level`. A level of a few rows
/// has no volume large enough to be tested and never stands alone.
std::vector<std::uint8_t> levels_standing_alone(std::span<const OutcomeVolumes> levels, double level);

/// How the levels of a feature are written as segments: the positions of the levels that
/// stand alone, in their order, and those pooled into the one level of the rest. The pool
/// of a single level is that level itself; where no level stands alone, the pool is every
/// row of the feature, no segment of it, and the feature makes none.
struct LevelSegments {
  std::vector<std::size_t> alone;
  std::vector<std::size_t> pooled;
  bool pool_written = false;  // whether the pooled levels make a segment of their own
};
LevelSegments level_segments(std::span<const std::uint8_t> standing_alone);

}  // namespace pellar::core::pipelines
