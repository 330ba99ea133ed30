/*
 * Rebuilds whole-number counts from a rate's value and lays them out as the confusion counts a
 * test reads. `trials_of_rate` recovers the successes, and the two functions at the end pair such
 * counts for a segment against every row, or for one group against the other. Both go through
 * `counts_of`, which fills just the two fields that `fields_of` names for the rate.
 */
#include "core/algorithms/scored_rates.hpp"

#include <cmath>

namespace pellar::core::algorithms {

namespace {

// The counts a rate reads: its trials, and its successes among them.
struct RateFields {
  // Pointers to members, so that `counts_of` can write the fields of whichever rate it is given
  // without a switch of its own.
  std::int64_t ConfusionCounts::* trials;
  std::int64_t ConfusionCounts::* successes;
};

RateFields fields_of(CountedRate rate) {
  switch (rate) {
    case CountedRate::kTruePositiveRate:
      return {&ConfusionCounts::positive_labels, &ConfusionCounts::positive_hits};
    case CountedRate::kTrueNegativeRate:
      return {&ConfusionCounts::negative_labels, &ConfusionCounts::negative_hits};
    case CountedRate::kSelectionRate:
      return {&ConfusionCounts::rows, &ConfusionCounts::positive_predictions};
    // Accuracy leaves the switch for the last return, which also gives a value outside the
    // enumerators a defined answer.
    case CountedRate::kAccuracy:
      break;
  }
  return {&ConfusionCounts::rows, &ConfusionCounts::hits};
}

// The counts a rate reads, holding `trials`.
ConfusionCounts counts_of(CountedRate rate, const RateTrials& trials) {
  const RateFields fields = fields_of(rate);
  ConfusionCounts counts;
  counts.*fields.trials = trials.trials;
  counts.*fields.successes = trials.successes;
  return counts;
}

}  // namespace

std::optional<RateTrials> trials_of_rate(double value, std::int64_t trials) {
  // The range test is negated so that NaN, which fails both comparisons, is refused before
  // rounding. For accepted values, 0.3333 over 3 trials is 0.9999 and rounds to 1 success.
  if (trials <= 0 || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
  // The value is successes / trials in doubles: the nearest whole number gives them back.
  return RateTrials{std::llround(value * static_cast<double>(trials)), trials};
}

std::optional<std::pair<GroupedConfusion, GroupedConfusion>> scored_segment_counts(
    CountedRate rate, const std::optional<RateTrials>& segment, const std::optional<RateTrials>& all) {
  if (!segment || !all || segment->trials > all->trials || segment->successes > all->successes) return std::nullopt;
  GroupedConfusion in_segment;
  in_segment.all = counts_of(rate, *segment);
  GroupedConfusion every_row;
  every_row.all = counts_of(rate, *all);
  return std::pair{in_segment, every_row};
}

GroupedConfusion group_counts(CountedRate rate, const RateTrials& privileged, const RateTrials& unprivileged) {
  GroupedConfusion counts;
  counts.privileged = counts_of(rate, privileged);
  counts.unprivileged = counts_of(rate, unprivileged);
  return counts;
}

}  // namespace pellar::core::algorithms
