/*
 * Turns a segment's measured volumes, shares and associations into findings, each kept only where
 * a statistical test says chance does not explain it. The checks share one pattern: a cheap
 * comparison with the threshold comes first, cases no test can handle are settled next, and the
 * remaining p-value goes through a rejection rule that takes the level and the number of sides the
 * segment was chosen among. The low-volume check is the exception, comparing its p-value with the
 * level directly. The sampling step list is built apart from the tests, from verdicts and chance
 * flags the caller has already worked out.
 */
#include "core/pipelines/protected_stats_findings.hpp"

#include <algorithm>
#include <cmath>

#include "core/algorithms/confusion_counts.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/pipelines/data_checks/chance_findings.hpp"

namespace pellar::core::pipelines {
namespace {

// Indexed by the enum's numeric value, so the names must stay in the order of StatsSetting.
constexpr const char* kSettingNames[kStatsSettings] = {
    "group_threshold",       "low_priv_sample_threshold", "low_unpriv_sample_threshold", "priv_skew_threshold",
    "unpriv_skew_threshold", "correlation_threshold",     "limited_features_threshold",  "proxy_threshold"};

using End = IntervalEnd;
constexpr End kZero{};
constexpr End at(StatsSetting setting) { return End{End::Kind::kSetting, setting}; }

constexpr FindingInterval kFindings[] = {
    {"missing_sample", kZero, kZero},
    {"low_unpriv_sample", kZero, at(StatsSetting::kLowUnpriv)},
    {"low_priv_sample", kZero, at(StatsSetting::kLowPriv)},
    {"skewed_priv_sample", kZero, at(StatsSetting::kPrivSkew)},
    {"skewed_unpriv_sample", kZero, at(StatsSetting::kUnprivSkew)},
    {"proxy_issue", kZero, at(StatsSetting::kProxy), true},
    {"correlation_issue", kZero, at(StatsSetting::kCorrelation), true},
    {"low_volume_group", at(StatsSetting::kGroup), End{End::Kind::kInfinity}},
    {"limited_features_issue", kZero, at(StatsSetting::kLimited)},
};

}  // namespace

const char* setting_name(StatsSetting setting) { return kSettingNames[static_cast<std::size_t>(setting)]; }

std::span<const FindingInterval> finding_intervals() { return kFindings; }

// A kReported step names no issue and refers to the finding made last, so only tested steps may
// stand between a finding and its report. The issue texts are kept as pointers, not copied.
std::vector<SamplingStep> sampling_steps(const SamplingVerdicts& verdicts, const SamplingChance& chance) {
  using Kind = SamplingStep::Kind;
  std::vector<SamplingStep> steps;
  auto tested = [&](const char* issue) { steps.push_back({Kind::kTested, issue}); };
  auto found = [&](const char* issue) { steps.push_back({Kind::kFound, issue}); };
  auto reported = [&] { steps.push_back({Kind::kReported, ""}); };
  if (verdicts.sample_issue1 == SampleVerdict::kMissingSample) {
    if (chance.missing) {
      found("missing_sample");
      reported();
    } else {
      tested("missing_sample");
    }
    // A missing sample ends the list either way: with an outcome volume of 0, neither the shares
    // nor the rates are judged, even when chance explains the gap.
    return steps;
  }
  tested("missing_sample");
  if (!chance.shares) {
    tested("low_priv_sample");
    tested("low_unpriv_sample");
  } else if (verdicts.sample_issue2 == SampleVerdict::kLowUnprivSample) {
    found("low_unpriv_sample");
    tested("low_priv_sample");
    reported();
  } else if (verdicts.sample_issue2 == SampleVerdict::kLowPrivSample) {
    found("low_priv_sample");
    tested("low_unpriv_sample");
    reported();
  } else {
    tested("low_priv_sample");
    tested("low_unpriv_sample");
  }
  if (verdicts.sample_issue3 == SampleVerdict::kNoIssue || !chance.rates) {
    tested("skewed_priv_sample");
    tested("skewed_unpriv_sample");
  } else {
    // The verdict's own text serves as the issue name, and the opposite skew gets no tested step
    // here, unlike the low-sample branches above.
    found(verdict_text(verdicts.sample_issue3));
    reported();
  }
  return steps;
}

bool positive_rates_differ(const OutcomeVolumes& volumes, double level, std::int64_t chosen_among) {
  return algorithms::rejects_chosen_split(
      algorithms::rate_difference_pvalue(volumes.priv_pos, volumes.priv_pos + volumes.priv_neg, volumes.unpriv_pos,
                                         volumes.unpriv_pos + volumes.unpriv_neg),
      level, chosen_among);
}

// The outside volumes come from subtraction, so `all` must include the segment's own rows. With 30
// privileged of 40 rows in the segment and 50 of 100 overall, 30 of 40 is compared with 20 of 60.
bool group_shares_differ(const OutcomeVolumes& segment, const OutcomeVolumes& all, double level,
                         std::int64_t chosen_among) {
  const std::int64_t priv = segment.priv_pos + segment.priv_neg;
  const std::int64_t rows = priv + segment.unpriv_pos + segment.unpriv_neg;
  const std::int64_t other_priv = all.priv_pos + all.priv_neg - priv;
  const std::int64_t other_rows = all.priv_pos + all.priv_neg + all.unpriv_pos + all.unpriv_neg - rows;
  if (other_rows <= 0) return true;
  return algorithms::rejects_chosen_split(algorithms::rate_difference_pvalue(priv, rows, other_priv, other_rows), level,
                                          chosen_among);
}

bool missing_sample_beyond_chance(const OutcomeVolumes& segment, const OutcomeVolumes& all, double level,
                                  std::int64_t chosen_among) {
  // [group][outcome], privileged and positive first.
  const std::int64_t held[2][2] = {{segment.priv_pos, segment.priv_neg}, {segment.unpriv_pos, segment.unpriv_neg}};
  const std::int64_t every[2][2] = {{all.priv_pos, all.priv_neg}, {all.unpriv_pos, all.unpriv_neg}};
  auto outside = [&](std::size_t group, std::size_t outcome) { return every[group][outcome] - held[group][outcome]; };
  const std::int64_t rows = held[0][0] + held[0][1] + held[1][0] + held[1][1];
  const std::int64_t other_rows = outside(0, 0) + outside(0, 1) + outside(1, 0) + outside(1, 1);
  double least = 1.0;
  std::int64_t tested = 0;
  // The chance that the `of_group` rows of a group among `other` rows outside the segment lie
  // all outside it, beside the segment's `inside` rows.
  auto test = [&](std::int64_t of_group, std::int64_t other, std::int64_t inside) {
    least = std::min(least, data_checks::one_side_probability(of_group, other, inside));
    ++tested;
  };
  bool missing = false;
  for (std::size_t group = 0; group < 2; ++group) {
    if (held[group][0] + held[group][1] == 0) {
      // An absent group is tested once as a whole; going on to its two outcomes would count the
      // same gap again.
      missing = true;
      test(outside(group, 0) + outside(group, 1), other_rows, rows);
      continue;
    }
    for (std::size_t outcome = 0; outcome < 2; ++outcome) {
      if (held[group][outcome] != 0) continue;
      missing = true;
      // Among the rows of this outcome: a segment without any is no matter of the groups.
      const std::int64_t inside = held[1 - group][outcome];
      // An outcome missing from both groups still sets `missing` but makes no test, which is what
      // the count of tests tells apart below.
      if (inside > 0) test(outside(group, outcome), outside(0, outcome) + outside(1, outcome), inside);
    }
  }
  if (!missing) return false;
  // Must come before the check on the tests made: a segment holding every row counts as missing
  // even when no test was possible.
  if (other_rows <= 0) return true;
  if (tested == 0) return false;
  // Taking the least of several p-values favours rejection, so it is multiplied by their number:
  // 0.03 from two tests counts as 0.06.
  return algorithms::rejects_chosen_split(std::min(1.0, least * static_cast<double>(tested)), level, chosen_among);
}

bool share_exceeds_bound(std::int64_t of_group, std::int64_t rows, double bound, double level,
                         std::int64_t chosen_among) {
  // The comparison is negated so that a NaN bound also ends here as no finding.
  if (rows <= 0 || !(static_cast<double>(of_group) > bound * static_cast<double>(rows))) return false;
  // P(X >= of_group) for X ~ B(rows, bound), as the lower tail of the other rows.
  const double p = algorithms::binomial_lower_tail(rows - of_group, rows, 1.0 - std::clamp(bound, 0.0, 1.0));
  return algorithms::rejects_chosen_split(p, level, chosen_among);
}

bool low_sample_beyond_chance(SampleVerdict verdict, const OutcomeVolumes& segment, const OutcomeVolumes& all,
                              const SamplingThresholds& limits, double level, std::int64_t chosen_among) {
  const std::int64_t priv = segment.priv_pos + segment.priv_neg;
  const std::int64_t rows = priv + segment.unpriv_pos + segment.unpriv_neg;
  bool beyond_bound = false;
  if (verdict == SampleVerdict::kLowUnprivSample) {
    // Too few unprivileged rows is the same as too large a privileged share, so the bound is
    // tested on the opposite group.
    beyond_bound = share_exceeds_bound(priv, rows, limits.low_unpriv_sample, level, chosen_among);
  } else if (verdict == SampleVerdict::kLowPrivSample) {
    beyond_bound = share_exceeds_bound(rows - priv, rows, limits.low_priv_sample, level, chosen_among);
  }
  return beyond_bound && group_shares_differ(segment, all, level, chosen_among);
}

bool association_exceeds_bound(double value, double bound, std::int64_t rows, double level, std::int64_t chosen_among) {
  const double size = std::fabs(value);
  if (!(size > bound)) return false;
  // atanh is infinite at 1, so such sizes are settled before the transform; the row check that
  // follows keeps the square root of rows - 3 above zero.
  if (size >= 1.0) return true;
  if (rows <= 3) return false;
  // A size of 0.5 against a bound of 0.3 on 103 rows gives (0.549 - 0.310) * 10, about 2.4, and a
  // one-sided p-value of about 0.008. The clamp treats a negative bound as 0.
  const double z = (std::atanh(size) - std::atanh(std::clamp(bound, 0.0, size))) * std::sqrt(rows - 3.0);
  return algorithms::rejects_chosen_split(0.5 * std::erfc(z / std::sqrt(2.0)), level, chosen_among);
}

bool low_volume_group(std::int64_t volume, std::int64_t segmented, double group_threshold,
                      const std::optional<HeldOutRows>& held_out, double level) {
  if (!(static_cast<double>(volume) < group_threshold)) return false;
  if (!held_out) return true;
  if (held_out->rows <= 0 || segmented <= 0) return false;
  // A threshold of 50 among 1000 segmented rows gives a share of 0.05; the cap keeps it a
  // probability when the threshold exceeds the rows.
  const double share = std::min(group_threshold / static_cast<double>(segmented), 1.0);
  return algorithms::binomial_lower_tail(held_out->in_region, held_out->rows, share) < level;
}

// Segment positions are kept, so a segment without rows of a group still has an empty list. A row
// with neither flag is in no list, and one with both is in both.
GroupRows group_rows(const std::vector<std::vector<std::int64_t>>& segments, std::span<const std::uint8_t> flags) {
  GroupRows groups;
  groups.privileged.resize(segments.size());
  groups.unprivileged.resize(segments.size());
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (const std::int64_t row : segments[s]) {
      const std::uint8_t flag = flags[static_cast<std::size_t>(row)];
      if ((flag & algorithms::row_flag::kPrivileged) != 0) groups.privileged[s].push_back(row);
      if ((flag & algorithms::row_flag::kUnprivileged) != 0) groups.unprivileged[s].push_back(row);
    }
  }
  return groups;
}

bool proxy_finding(double value, double threshold, const TestClasses& feature, std::span<const std::int64_t> privileged,
                   std::span<const std::int64_t> unprivileged, double level, std::int64_t chosen_among) {
  const auto rows = static_cast<std::int64_t>(privileged.size() + unprivileged.size());
  // The association is tested on the rows of both groups together, and the class counts are taken
  // only once it passes; both tests must reject.
  if (!association_exceeds_bound(value, threshold, rows, level, chosen_among)) return false;
  const double p = algorithms::chi_square_homogeneity_pvalue(class_counts_at(feature, privileged),
                                                             class_counts_at(feature, unprivileged));
  return algorithms::rejects_chosen_split(p, level, chosen_among);
}

namespace {

// The lower limit of Zou's interval for `larger` - `smaller` (two independent associations)
// at the one-sided critical value `z` of each side's Fisher's z limit.
double difference_lower_limit(double larger, std::int64_t larger_rows, double smaller, std::int64_t smaller_rows,
                              double z) {
  auto limit = [z](double value, std::int64_t rows, double side) {
    // A perfect association has no finite transform, so its limit is the value itself. Other
    // values need more than 3 rows, which the caller checks first.
    if (std::fabs(value) >= 1.0) return value;
    return std::tanh(std::atanh(value) + side * z / std::sqrt(static_cast<double>(rows) - 3.0));
  };
  const double low = limit(larger, larger_rows, -1.0);
  const double high = limit(smaller, smaller_rows, 1.0);
  // Each side's distance to its limit is combined as a root of squares, which is narrower than
  // subtracting the two limits directly.
  return larger - smaller - std::hypot(larger - low, high - smaller);
}

}  // namespace

bool association_difference_exceeds_bound(double first, std::int64_t first_rows, double second,
                                          std::int64_t second_rows, double bound, double level,
                                          std::int64_t chosen_among) {
  // The values keep their signs, so -0.2 and 0.3 differ by 0.5 although their sizes differ by only
  // 0.1.
  if (std::isnan(first) || std::isnan(second) || !(std::fabs(second - first) > bound)) return false;
  if (first_rows <= 3 || second_rows <= 3) return false;
  const bool second_larger = second > first;
  const double larger = second_larger ? second : first;
  const double smaller = second_larger ? first : second;
  const std::int64_t larger_rows = second_larger ? second_rows : first_rows;
  const std::int64_t smaller_rows = second_larger ? first_rows : second_rows;
  // The p-value is the tail beyond the critical value at which the lower limit meets the
  // bound; the limit falls as the critical value grows.
  double reached = 0.0;
  // The normal tail beyond 40 is too small for a double, so a limit still above the bound there is
  // taken as a rejection without a p-value. Two perfect associations of opposite sign end this way
  // for a bound below 2, as their limits do not move.
  double beyond = 40.0;
  if (difference_lower_limit(larger, larger_rows, smaller, smaller_rows, beyond) > bound) return true;
  // Bisection keeps the limit above the bound at `reached` and not above it at `beyond`. It holds
  // at the start because at 0 the limit is the plain difference, already known to exceed the
  // bound.
  for (int step = 0; step < 100; ++step) {
    const double middle = 0.5 * (reached + beyond);
    (difference_lower_limit(larger, larger_rows, smaller, smaller_rows, middle) > bound ? reached : beyond) = middle;
  }
  return algorithms::rejects_chosen_split(0.5 * std::erfc(reached / std::sqrt(2.0)), level, chosen_among);
}

bool correlation_finding(double privileged, double unprivileged, double threshold, const TestClasses& target,
                         const TestClasses& feature, std::span<const std::int64_t> privileged_rows,
                         std::span<const std::int64_t> unprivileged_rows, double level, std::int64_t chosen_among) {
  // Beyond chance, the difference lies above the threshold, not merely away from zero.
  if (!association_difference_exceeds_bound(privileged, static_cast<std::int64_t>(privileged_rows.size()), unprivileged,
                                            static_cast<std::int64_t>(unprivileged_rows.size()), threshold, level,
                                            chosen_among)) {
    return false;
  }
  // The first test compares only the two association values; this one compares the joint class
  // counts behind them, and both must reject.
  const double p = algorithms::concept_drift_pvalue(joint_counts_at(target, feature, privileged_rows),
                                                    joint_counts_at(target, feature, unprivileged_rows));
  return algorithms::rejects_chosen_split(p, level, chosen_among);
}

bool true_positive_rates_differ(std::span<const std::int64_t> valid, std::span<const std::int64_t> predicted_positive,
                                std::span<const std::int64_t> segment, std::span<const std::uint8_t> flags,
                                double level, std::int64_t chosen_among) {
  if (valid.size() != predicted_positive.size()) return true;
  std::int64_t hits[2] = {0, 0};
  std::int64_t positives[2] = {0, 0};
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const std::int64_t at = valid[i];
    if (at < 0 || static_cast<std::size_t>(at) >= segment.size()) return true;
    // Two lookups: a position leads to a row number, and that to its flags. Position 2 in a
    // segment of rows 4, 7, 9 reads the flags of row 9.
    const std::uint8_t flag = flags[static_cast<std::size_t>(segment[static_cast<std::size_t>(at)])];
    // A true positive rate is taken over positive labels only, so other rows enter neither the
    // hits nor the totals.
    if ((flag & algorithms::row_flag::kPositiveLabel) == 0) continue;
    // The privileged flag is checked first, so a row carrying both flags counts once, as
    // privileged.
    const int group = (flag & algorithms::row_flag::kPrivileged) != 0     ? 0
                      : (flag & algorithms::row_flag::kUnprivileged) != 0 ? 1
                                                                          : -1;
    if (group < 0) continue;
    ++positives[group];
    if (predicted_positive[i] != 0) ++hits[group];
  }
  return algorithms::rejects_chosen_split(
      algorithms::rate_difference_pvalue(hits[0], positives[0], hits[1], positives[1]), level, chosen_among);
}

}  // namespace pellar::core::pipelines
