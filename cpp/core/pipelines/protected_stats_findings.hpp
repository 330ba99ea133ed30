#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/pipelines/bias_statistics.hpp"
#include "core/pipelines/finding_test_classes.hpp"

namespace pellar::core::pipelines {

// What the protected statistics decide for each segment: which sampling findings it holds
// and in what order they are counted and reported, whether a feature is a proxy of the
// protected attribute or correlated differently with the target in the two groups, and
// whether the groups' true positive rates differ beyond chance. Findings are tested against
// chance: a threshold crossed in a small segment alone is no finding. A segment a tree chose
// as the best of many candidate sides was chosen for its difference, so each of its tests
// rejects only under its level divided by the sides compared on the way to it (its
// `chosen_among`, 1 for a segment chosen among no others).

/// The step's thresholds, in the order they are recorded.
enum class StatsSetting { kGroup, kLowPriv, kLowUnpriv, kPrivSkew, kUnprivSkew, kCorrelation, kLimited, kProxy };
inline constexpr std::size_t kStatsSettings = 8;

/// The name each threshold is recorded under.
const char* setting_name(StatsSetting setting);

/// One end of a finding's threshold interval: zero, one of the step's thresholds, or none
/// (infinity).
struct IntervalEnd {
  enum class Kind { kZero, kSetting, kInfinity };
  Kind kind = Kind::kZero;
  StatsSetting setting = StatsSetting::kGroup;
};

/// A finding of the step with its threshold interval; `per_measure` findings are counted in
/// aggregates of their own, one per measure, rather than in the step's aggregate of the name.
struct FindingInterval {
  const char* issue;
  IntervalEnd lower, upper;
  bool per_measure = false;
};

/// Every finding of the step, in the order its aggregates are opened.
std::span<const FindingInterval> finding_intervals();

/// One step of recording a segment's sampling findings, in the order they are taken: a test
/// counted without finding, a finding made and counted, or the finding made last handed to
/// the pipeline.
struct SamplingStep {
  enum class Kind { kTested, kFound, kReported };
  Kind kind = Kind::kTested;
  const char* issue = "";  // for kTested and kFound
};

/// Which of a segment's sampling verdicts chance does not explain: its missing sample (an
/// outcome-by-group volume of 0, `missing_sample_beyond_chance`), the two groups' positive
/// rates (a skewed sample, `positive_rates_differ`) and its share of the groups (a low
/// privileged or unprivileged sample, `low_sample_beyond_chance`).
struct SamplingChance {
  bool missing = true;
  bool rates = true;
  bool shares = true;
};

/// The steps of a segment's sampling verdicts: each verdict is a finding only where `chance`
/// does not explain it.
std::vector<SamplingStep> sampling_steps(const SamplingVerdicts& verdicts, const SamplingChance& chance);

/// Whether the two groups' positive rates in a segment differ beyond chance at `level`.
bool positive_rates_differ(const OutcomeVolumes& volumes, double level, std::int64_t chosen_among = 1);

/// Whether a segment's share of privileged rows differs beyond chance at `level` from the
/// share among the rows outside it; `all` holds the volumes of every row the step scores. A
/// segment that holds every row has none to be compared with: its share is taken as it is.
bool group_shares_differ(const OutcomeVolumes& segment, const OutcomeVolumes& all, double level,
                         std::int64_t chosen_among = 1);

/// Whether `of_group` of a segment's `rows` rows of the two groups are a share above `bound`
/// beyond chance: the exact one-sided binomial test at `level` (divided by `chosen_among`).
bool share_exceeds_bound(std::int64_t of_group, std::int64_t rows, double bound, double level,
                         std::int64_t chosen_among = 1);

/// Whether a segment's missing sample is a protected group's share beyond chance at `level`
/// (divided by `chosen_among`): where the segment holds no row of a group, the group's share
/// of its rows against the share of the rows outside it; where it holds no row of a group with
/// one outcome, the group's share of the segment's rows of that outcome against the share of
/// such rows outside it (a segment without any row of the outcome lacks it in both groups:
/// no matter of the groups). Each is Fisher's exact test, one-sided (the hypergeometric chance
/// that every row of the group lies outside the segment), the least p-value multiplied by the
/// tests made. A segment without a missing sample has none; one that holds every row has none
/// to be compared with, and its missing sample is taken as it is.
bool missing_sample_beyond_chance(const OutcomeVolumes& segment, const OutcomeVolumes& all, double level,
                                  std::int64_t chosen_among = 1);

/// Whether a segment's low sample of one group (`verdict` low_priv_sample or
/// low_unpriv_sample; any other verdict is none) is beyond chance: the other group's share
/// exceeds its bound of `limits` (`share_exceeds_bound`) and differs from the share among
/// the rows outside it (`group_shares_differ`).
bool low_sample_beyond_chance(SampleVerdict verdict, const OutcomeVolumes& segment, const OutcomeVolumes& all,
                              const SamplingThresholds& limits, double level, std::int64_t chosen_among = 1);

/// Of the rows held out of a clustering, how many fall in a cluster's region (its nearest
/// centre) and how many there are.
struct HeldOutRows {
  std::int64_t in_region = 0;
  std::int64_t rows = 0;
};

/// Whether a segment of `volume` of the `segmented` rows is a low-volume group: it holds fewer
/// than `group_threshold` rows. A segment given beforehand (by the user, a tree's rule) is
/// taken by its volume (`held_out` empty). A k-means cluster was drawn around the rows it
/// holds, so its volume alone does not tell a region of few rows from a few outlying rows:
/// it is one only where the rows held out of the clustering confirm it, fewer of them falling
/// in its region than in one of the smallest segment's share (`group_threshold` /
/// `segmented`) by the exact one-sided binomial test at `level`. Without held-out rows
/// nothing confirms it.
bool low_volume_group(std::int64_t volume, std::int64_t segmented, double group_threshold,
                      const std::optional<HeldOutRows>& held_out, double level);

/// Each segment's rows of the privileged and of the unprivileged group, by segment.
struct GroupRows {
  std::vector<std::vector<std::int64_t>> privileged, unprivileged;
};
GroupRows group_rows(const std::vector<std::vector<std::int64_t>>& segments, std::span<const std::uint8_t> flags);

/// Whether an association `value` measured on `rows` rows exceeds `bound` in size beyond
/// chance: Fisher's z of its size against the bound's, one-sided at `level` (divided by
/// `chosen_among`). A size of 1 or more is taken as it is.
bool association_exceeds_bound(double value, double bound, std::int64_t rows, double level,
                               std::int64_t chosen_among = 1);

/// A proxy finding: the association exceeds the threshold in size beyond chance
/// (`association_exceeds_bound` on the segment's rows of the two groups) and the feature's
/// classes are mixed differently in the two groups (chi-square of homogeneity below `level`).
bool proxy_finding(double value, double threshold, const TestClasses& feature, std::span<const std::int64_t> privileged,
                   std::span<const std::int64_t> unprivileged, double level, std::int64_t chosen_among = 1);

/// Whether two associations measured on two groups of `first_rows` and `second_rows` rows
/// differ by more than `bound` in size beyond chance: the one-sided test of Zou's interval
/// for the difference of two independent correlations (each side's Fisher's z limit on its
/// rows), at `level` divided by `chosen_among`. A difference at or under the bound, or a
/// group of three rows or fewer, is none.
bool association_difference_exceeds_bound(double first, std::int64_t first_rows, double second,
                                          std::int64_t second_rows, double bound, double level,
                                          std::int64_t chosen_among = 1);

/// A correlation finding: the groups' associations with the target (`privileged`,
/// `unprivileged`) differ by the threshold or more beyond chance
/// (`association_difference_exceeds_bound` on the segment's rows of each group), and the
/// target's classes within the feature's classes differ between the groups (below `level`).
bool correlation_finding(double privileged, double unprivileged, double threshold, const TestClasses& target,
                         const TestClasses& feature, std::span<const std::int64_t> privileged_rows,
                         std::span<const std::int64_t> unprivileged_rows, double level, std::int64_t chosen_among = 1);

/// Whether the true positive rates of the two groups differ beyond chance on a segment's
/// validation rows: `valid` are positions within the segment's rows `segment`,
/// `predicted_positive` one flag per valid row. Where the rows cannot be read together (of
/// other lengths, a position outside the segment) the difference is taken as it is (true).
bool true_positive_rates_differ(std::span<const std::int64_t> valid, std::span<const std::int64_t> predicted_positive,
                                std::span<const std::int64_t> segment, std::span<const std::uint8_t> flags,
                                double level, std::int64_t chosen_among = 1);

}  // namespace pellar::core::pipelines
