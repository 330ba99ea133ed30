#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/algorithms/confusion_counts.hpp"

namespace pellar::core::algorithms {

// A dataset tree whose rows lie with a backend scores each segment with a rate metric through
// the backend's handler: it holds the rate's value and the rows the rate counts, not each row's
// flags. The rate's successes are its value's share of those rows, so the segment's test of
// chance is the one the in-memory trees run on their counted flags (`segment_rate_pvalue`).

/// The successes and trials of a rate whose value over `trials` counted rows is `value`;
/// none when the value is not such a share (NaN, outside [0, 1], or no rows).
std::optional<RateTrials> trials_of_rate(double value, std::int64_t trials);

/// The counts of a segment and of every row the tree scores (`all`) that the segment's test of
/// a plain rate reads (`segment_rate_pvalue`), from their successes and trials; none when
/// either is unknown or the segment holds more than all of them.
std::optional<std::pair<GroupedConfusion, GroupedConfusion>> scored_segment_counts(
    CountedRate rate, const std::optional<RateTrials>& segment, const std::optional<RateTrials>& all);

/// The counts of a segment's two groups that a group difference's tests read
/// (`segment_rate_pvalue`), from each group's successes and trials of `rate`.
GroupedConfusion group_counts(CountedRate rate, const RateTrials& privileged, const RateTrials& unprivileged);

}  // namespace pellar::core::algorithms
