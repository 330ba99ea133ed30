#pragma once

#include <cstdint>
#include <span>

namespace pellar::core::algorithms {

// Confusion counts of a model's predictions over a set of rows, for the metrics whose
// value is a ratio of such counts. Each row is described once by a set of flags (worked
// out the way the metrics compare predictions, labels and groups); a set of rows is then
// scored from the sums of the flags alone, so a split search can advance the counts as
// its candidates grow instead of calling the metric again.

/// The flags of one row.
namespace row_flag {
inline constexpr std::uint8_t kHit = 1;                 // prediction equals label
inline constexpr std::uint8_t kPositiveLabel = 2;       // label equals the positive outcome
inline constexpr std::uint8_t kNegativeLabel = 4;       // label equals the negative outcome
inline constexpr std::uint8_t kPositivePrediction = 8;  // prediction equals the positive outcome
inline constexpr std::uint8_t kPrivileged = 16;         // row of the privileged group
inline constexpr std::uint8_t kUnprivileged = 32;       // row of the unprivileged group
}  // namespace row_flag

/// The ratios the counts give.
enum class CountedRate {
  kAccuracy,          // hits / rows
  kTruePositiveRate,  // hits among positive labels / positive labels
  kTrueNegativeRate,  // hits among negative labels / negative labels
  kSelectionRate,     // positive predictions / rows
};

struct ConfusionCounts {
  std::int64_t rows = 0;
  std::int64_t hits = 0;
  std::int64_t positive_labels = 0;
  std::int64_t positive_hits = 0;
  std::int64_t negative_labels = 0;
  std::int64_t negative_hits = 0;
  std::int64_t positive_predictions = 0;

  // Inline: the sweeps call it once per row.
  void add(std::uint8_t flags) {
    const std::int64_t hit = (flags & row_flag::kHit) != 0 ? 1 : 0;
    ++rows;
    hits += hit;
    if ((flags & row_flag::kPositiveLabel) != 0) {
      ++positive_labels;
      positive_hits += hit;
    }
    if ((flags & row_flag::kNegativeLabel) != 0) {
      ++negative_labels;
      negative_hits += hit;
    }
    positive_predictions += (flags & row_flag::kPositivePrediction) != 0 ? 1 : 0;
  }
  ConfusionCounts operator-(const ConfusionCounts& other) const;
};

/// The ratio of the counts; NaN when its denominator is 0.
double counted_rate(CountedRate rate, const ConfusionCounts& counts);

/// The counts of a set of rows over all of them and within each group.
struct GroupedConfusion {
  ConfusionCounts all;
  ConfusionCounts privileged;
  ConfusionCounts unprivileged;

  void add(std::uint8_t flags) {
    all.add(flags);
    if ((flags & row_flag::kPrivileged) != 0) privileged.add(flags);
    if ((flags & row_flag::kUnprivileged) != 0) unprivileged.add(flags);
  }
  void add_rows(std::span<const std::int64_t> rows, std::span<const std::uint8_t> flags);
  GroupedConfusion operator-(const GroupedConfusion& other) const;
};

/// The rate over all rows or, for `difference`, the privileged group's rate minus the
/// unprivileged group's (NaN when either is NaN).
double grouped_rate(CountedRate rate, bool difference, const GroupedConfusion& counts);

/// The rows a rate counts (its denominator) and the ones it counts as successes.
struct RateTrials {
  std::int64_t successes = 0;
  std::int64_t trials = 0;
};
RateTrials rate_trials(CountedRate rate, const ConfusionCounts& counts);

/// Whether a segment's rate differs beyond chance, as the p-value of the two-sample test of
/// two rates (`rate_difference_pvalue`): for a group difference, the privileged rows' rate
/// against the unprivileged rows'; else the segment's rate against the rate of the rows
/// outside it (`all` holds every row the tree scores). 1 where either sample is empty or too
/// small to tell the rates apart: a segment without one of the groups has no difference.
double segment_rate_pvalue(CountedRate rate, bool difference, const GroupedConfusion& segment,
                           const GroupedConfusion& all);

}  // namespace pellar::core::algorithms
