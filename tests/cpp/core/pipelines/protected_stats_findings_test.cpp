#include "core/pipelines/protected_stats_findings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/algorithms/confusion_counts.hpp"

namespace pellar::core::pipelines {
namespace {

namespace flag = algorithms::row_flag;

std::string steps_text(const std::vector<SamplingStep>& steps) {
  std::string out;
  for (const SamplingStep& step : steps) {
    if (!out.empty()) out += ' ';
    switch (step.kind) {
      case SamplingStep::Kind::kTested:
        out += std::string("tested:") + step.issue;
        break;
      case SamplingStep::Kind::kFound:
        out += std::string("found:") + step.issue;
        break;
      case SamplingStep::Kind::kReported:
        out += "reported";
        break;
    }
  }
  return out;
}

TEST(ProtectedStatsFindings, SamplingStepsInTheOrderTheyAreRecorded) {
  using V = SampleVerdict;
  struct Case {
    V issue1, issue2, issue3;
    SamplingChance chance;  // which verdicts chance does not explain
    std::string expected;
  };
  const std::string untested_skew = "tested:skewed_priv_sample tested:skewed_unpriv_sample";
  const SamplingChance none_by_chance{true, true, true};
  const SamplingChance missing_by_chance{false, true, true};
  const SamplingChance rates_by_chance{true, false, true};
  const SamplingChance shares_by_chance{true, true, false};
  const Case cases[] = {
      {V::kMissingSample, V::kNoIssue, V::kNoIssue, none_by_chance, "found:missing_sample reported"},
      {V::kMissingSample, V::kLowPrivSample, V::kSkewedPrivSample, missing_by_chance, "tested:missing_sample"},
      // A missing sample is decided by its own test, not by the groups' rates.
      {V::kMissingSample, V::kMissingSample, V::kMissingSample, rates_by_chance, "found:missing_sample reported"},
      {V::kNoIssue, V::kNoIssue, V::kNoIssue, none_by_chance,
       "tested:missing_sample tested:low_priv_sample tested:low_unpriv_sample " + untested_skew},
      {V::kNoIssue, V::kLowUnprivSample, V::kNoIssue, rates_by_chance,
       "tested:missing_sample found:low_unpriv_sample tested:low_priv_sample reported " + untested_skew},
      {V::kNoIssue, V::kLowPrivSample, V::kSkewedUnprivSample, none_by_chance,
       "tested:missing_sample found:low_priv_sample tested:low_unpriv_sample reported "
       "found:skewed_unpriv_sample reported"},
      // A skewed sample whose rates differ only by chance is no finding.
      {V::kNoIssue, V::kNoIssue, V::kSkewedPrivSample, rates_by_chance,
       "tested:missing_sample tested:low_priv_sample tested:low_unpriv_sample " + untested_skew},
      // A low sample of one group whose share differs from the other rows' only by chance is
      // no finding; the skew is decided apart from it.
      {V::kNoIssue, V::kLowUnprivSample, V::kNoIssue, shares_by_chance,
       "tested:missing_sample tested:low_priv_sample tested:low_unpriv_sample " + untested_skew},
      {V::kNoIssue, V::kLowPrivSample, V::kSkewedUnprivSample, shares_by_chance,
       "tested:missing_sample tested:low_priv_sample tested:low_unpriv_sample found:skewed_unpriv_sample reported"},
  };
  for (const Case& c : cases) {
    SamplingVerdicts verdicts;
    verdicts.sample_issue1 = c.issue1;
    verdicts.sample_issue2 = c.issue2;
    verdicts.sample_issue3 = c.issue3;
    EXPECT_EQ(steps_text(sampling_steps(verdicts, c.chance)), c.expected);
  }
}

// Fisher's exact one-sided p-values of a group's share of the segment's rows (of one outcome,
// where the group holds rows of the other) against the other rows', as
// scipy.stats.fisher_exact([[0, inside], [of_group, other - of_group]], alternative="less")
// gives them.
TEST(ProtectedStatsFindings, AMissingSampleIsAFindingOnlyWhereAGroupsShareIsBeyondChance) {
  struct Case {
    const char* name;
    OutcomeVolumes segment, all;
    double level;
    bool expected;
  };
  const Case cases[] = {
      // No privileged negative among the segment's 3 negatives, beside 7 among the other 11:
      // C(11, 7) / C(14, 7) = 0.0962.
      {"a few rows lacking one kind by chance", {1, 0, 6, 3}, {4, 7, 12, 7}, 0.05, false},
      {"the same at a level above its p-value", {1, 0, 6, 3}, {4, 7, 12, 7}, 0.1, true},
      // A group the segment holds no row of is one test of its share of all rows: 100 rows
      // without an unprivileged row beside 300 that hold all 200: C(300, 200) / C(400, 200).
      {"a region of no unprivileged row", {40, 60, 0, 0}, {90, 110, 100, 100}, 0.05 / 1000, true},
      // Three rows of one group beside 1,000 rows half of the other: 0.126.
      {"three rows of one group", {2, 1, 0, 0}, {252, 251, 250, 250}, 0.05, false},
      // Every row approved: both groups lack the negative outcome, which says nothing of them.
      {"a segment of one outcome", {40, 0, 60, 0}, {90, 110, 100, 100}, 0.05, false},
      // No privileged positive among 5 positives and no unprivileged negative among 5
      // negatives, each at C(30, 15) / C(35, 15) = 0.0478: two tests, the least doubled.
      {"two kinds lacking, each below the level alone", {0, 5, 5, 0}, {15, 20, 20, 15}, 0.05, false},
      {"a segment lacking nothing", {1, 1, 1, 1}, {5, 5, 5, 5}, 0.05, false},
      {"a segment that holds every row", {0, 5, 5, 5}, {0, 5, 5, 5}, 0.05, true},
      {"an empty segment", {0, 0, 0, 0}, {5, 5, 5, 5}, 0.05, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(missing_sample_beyond_chance(c.segment, c.all, c.level), c.expected);
  }
  // 0.0962 rejects at 0.1 alone, not when chosen among two sides.
  const OutcomeVolumes few{1, 0, 6, 3};
  const OutcomeVolumes all{4, 7, 12, 7};
  EXPECT_TRUE(missing_sample_beyond_chance(few, all, 0.1, 1));
  EXPECT_FALSE(missing_sample_beyond_chance(few, all, 0.1, 2));
}

TEST(ProtectedStatsFindings, GroupRowsBySegment) {
  const std::vector<std::uint8_t> flags = {flag::kPrivileged, flag::kUnprivileged, 0, flag::kPrivileged | flag::kHit};
  const GroupRows groups = group_rows({{0, 1, 2, 3}, {1}, {}}, flags);
  EXPECT_EQ(groups.privileged, (std::vector<std::vector<std::int64_t>>{{0, 3}, {}, {}}));
  EXPECT_EQ(groups.unprivileged, (std::vector<std::vector<std::int64_t>>{{1}, {1}, {}}));
}

// 200 positive rows per group; the privileged group's predictions hit `priv_hits` of them,
// the unprivileged group's `unpriv_hits`.
struct Validation {
  std::vector<std::uint8_t> flags;
  std::vector<std::int64_t> segment, valid, predicted;
};
Validation validation(int priv_hits, int unpriv_hits) {
  Validation out;
  for (int i = 0; i < 400; ++i) {
    const bool privileged = i < 200;
    out.flags.push_back(flag::kPositiveLabel | (privileged ? flag::kPrivileged : flag::kUnprivileged));
    out.segment.push_back(i);
    out.valid.push_back(i);
    out.predicted.push_back(privileged ? (i < priv_hits ? 1 : 0) : (i - 200 < unpriv_hits ? 1 : 0));
  }
  // A negative row and a row of neither group count for no rate.
  out.flags.push_back(flag::kNegativeLabel | flag::kPrivileged);
  out.flags.push_back(flag::kPositiveLabel);
  for (std::int64_t row : {400, 401}) {
    out.segment.push_back(row);
    out.valid.push_back(row);
    out.predicted.push_back(0);
  }
  return out;
}

TEST(ProtectedStatsFindings, TruePositiveRatesDifferBeyondChance) {
  const Validation same = validation(100, 100);
  EXPECT_FALSE(true_positive_rates_differ(same.valid, same.predicted, same.segment, same.flags, 0.05));
  const Validation apart = validation(180, 60);
  EXPECT_TRUE(true_positive_rates_differ(apart.valid, apart.predicted, apart.segment, apart.flags, 0.05));
  // Rows that cannot be read together leave the difference as it is.
  Validation shorter = same;
  shorter.predicted.pop_back();
  EXPECT_TRUE(true_positive_rates_differ(shorter.valid, shorter.predicted, shorter.segment, shorter.flags, 0.05));
  Validation outside = same;
  outside.valid.back() = static_cast<std::int64_t>(outside.segment.size());
  EXPECT_TRUE(true_positive_rates_differ(outside.valid, outside.predicted, outside.segment, outside.flags, 0.05));
}

TEST(ProtectedStatsFindings, FeatureFindingsNeedTheThresholdAndTheTest) {
  // A feature of two classes: all of class 0 in the privileged rows, of class 1 in the others.
  TestClasses feature;
  TestClasses target;
  std::vector<std::int64_t> privileged, unprivileged;
  for (std::int64_t i = 0; i < 200; ++i) {
    feature.ids.push_back(i < 100 ? 0 : 1);
    target.ids.push_back(i < 100 ? i % 2 : (i < 150 ? 1 : 0));
    (i < 100 ? privileged : unprivileged).push_back(i);
  }
  feature.count = 2;
  target.count = 2;
  EXPECT_TRUE(proxy_finding(0.9, 0.5, feature, privileged, unprivileged, 0.05));
  EXPECT_TRUE(proxy_finding(-0.9, 0.5, feature, privileged, unprivileged, 0.05));
  EXPECT_FALSE(proxy_finding(0.4, 0.5, feature, privileged, unprivileged, 0.05));
  // The same classes on both sides: the threshold alone is no finding.
  EXPECT_FALSE(proxy_finding(0.9, 0.5, feature, privileged, privileged, 0.05));
  EXPECT_FALSE(correlation_finding(NAN, 0.4, 0.1, target, feature, privileged, unprivileged, 0.05));
  EXPECT_FALSE(correlation_finding(0.0, 0.05, 0.1, target, feature, privileged, unprivileged, 0.05));
  EXPECT_FALSE(correlation_finding(-0.5, 0.5, 0.1, target, feature, privileged, privileged, 0.05));
  // Both classes in both groups, the target following the feature in one group and its
  // opposite in the other.
  TestClasses mixed{{}, 2};
  TestClasses follows{{}, 2};
  for (std::int64_t i = 0; i < 200; ++i) {
    mixed.ids.push_back(i % 2);
    follows.ids.push_back(i < 100 ? i % 2 : 1 - i % 2);
  }
  EXPECT_TRUE(correlation_finding(-0.5, 0.5, 0.1, follows, mixed, privileged, unprivileged, 0.05));
  EXPECT_FALSE(correlation_finding(-0.5, 0.5, 0.1, follows, mixed, privileged, privileged, 0.05));
  // The same joint classes, but a difference within chance of the threshold: no finding.
  EXPECT_FALSE(correlation_finding(0.0, 0.3, 0.2, follows, mixed, privileged, unprivileged, 0.05));
}

TEST(ProtectedStatsFindings, EveryFindingHasItsThresholdInterval) {
  using Kind = IntervalEnd::Kind;
  std::string listed;
  for (const FindingInterval& finding : finding_intervals()) {
    listed += std::string(finding.issue) + (finding.per_measure ? "* " : " ");
    EXPECT_EQ(finding.lower.kind == Kind::kSetting, std::string(finding.issue) == "low_volume_group") << finding.issue;
    EXPECT_EQ(finding.upper.kind == Kind::kInfinity, std::string(finding.issue) == "low_volume_group") << finding.issue;
  }
  EXPECT_EQ(listed,
            "missing_sample low_unpriv_sample low_priv_sample skewed_priv_sample skewed_unpriv_sample proxy_issue* "
            "correlation_issue* low_volume_group limited_features_issue ");
  const FindingInterval& low_volume = finding_intervals()[7];
  EXPECT_EQ(setting_name(low_volume.lower.setting), std::string("group_threshold"));
  const FindingInterval& proxy = finding_intervals()[5];
  EXPECT_EQ(setting_name(proxy.upper.setting), std::string("proxy_threshold"));
  EXPECT_EQ(finding_intervals()[0].upper.kind, Kind::kZero);
  EXPECT_EQ(setting_name(StatsSetting::kLimited), std::string("limited_features_threshold"));
}

TEST(ProtectedStatsFindings, AnAssociationOrAShareExceedsItsBoundBeyondChance) {
  struct Association {
    double value, bound;
    std::int64_t rows;
    double level;
    bool expected;  // p: scipy.stats.norm.sf((atanh(|value|) - atanh(bound)) * sqrt(rows - 3))
  };
  const Association associations[] = {
      {0.64, 0.5, 62, 0.05 / 240, false},  // p 0.054: a cluster's proxy within chance of the bound
      {0.73, 0.5, 68, 0.05 / 240, false},  // p 0.0011
      {-0.73, 0.5, 68, 0.01, true},
      {0.98, 0.5, 50, 0.05 / 240, true},  // p 2e-33: a mirror of the protected attribute
      {0.55, 0.5, 2000, 0.01, true},      // p 0.0010: a little above the bound on many rows
      {0.55, 0.5, 2000, 0.001, false},
      {0.4, 0.5, 10000, 0.05, false},  // under the bound
      {1.0, 0.5, 5, 0.05, true},       // a perfect association is taken as it is
      {0.9, 0.5, 3, 0.05, false},      // too few rows to tell
  };
  for (const Association& a : associations) {
    EXPECT_EQ(association_exceeds_bound(a.value, a.bound, a.rows, a.level), a.expected) << a.value << " " << a.rows;
  }
  // binom.sf(94, 100, 0.8) = 1.9e-5 and binom.sf(42, 50, 0.8) = 0.19
  EXPECT_TRUE(share_exceeds_bound(95, 100, 0.8, 0.001));
  EXPECT_FALSE(share_exceeds_bound(95, 100, 0.8, 1e-5));
  EXPECT_FALSE(share_exceeds_bound(43, 50, 0.8, 0.05));
  EXPECT_TRUE(share_exceeds_bound(43, 50, 0.8, 0.25));
  EXPECT_FALSE(share_exceeds_bound(40, 50, 0.8, 0.5));          // on the bound: no finding
  EXPECT_FALSE(share_exceeds_bound(95, 100, 0.8, 0.001, 100));  // chosen among 100 sides: 0.00001
  EXPECT_FALSE(share_exceeds_bound(0, 0, 0.8, 0.5));
}

TEST(ProtectedStatsFindings, TwoGroupsAssociationsDifferBeyondTheBoundBeyondChance) {
  struct Difference {
    double first;
    std::int64_t first_rows;
    double second;
    std::int64_t second_rows;
    double level;
    bool expected;  // p: the one-sided tail at which Zou's lower limit of the difference meets 0.2
  };
  const Difference differences[] = {
      {0.1, 30, 0.32, 30, 0.05, false},  // p 0.47: 0.22 on a few rows is chance around the bound
      {0.0, 40, 0.45, 40, 0.05, false},  // p 0.12
      {0.0, 40, 0.45, 40, 0.15, true},
      {0.05, 500, 0.75, 500, 1e-6, true},   // p 1.2e-24: a strong planted difference
      {0.1, 2000, 0.35, 2000, 0.05, true},  // p 0.046: a little above the bound on many rows
      {0.1, 2000, 0.35, 2000, 0.04, false},
      {0.4, 100, -0.3, 100, 0.001, true},     // p 1.3e-4, either order
      {0.6, 8, -0.1, 9, 0.05, false},         // p 0.17
      {0.1, 10000, 0.25, 10000, 0.5, false},  // under the bound
      {0.9, 3, 0.0, 50, 0.5, false},          // too few rows to tell
      {NAN, 50, 0.9, 50, 0.5, false},
  };
  for (const Difference& d : differences) {
    EXPECT_EQ(association_difference_exceeds_bound(d.first, d.first_rows, d.second, d.second_rows, 0.2, d.level),
              d.expected)
        << d.first << " " << d.second << " " << d.first_rows;
  }
  // Chosen among 10 sides, 0.046 is no longer beyond chance at 0.05.
  EXPECT_FALSE(association_difference_exceeds_bound(0.1, 2000, 0.35, 2000, 0.2, 0.05, 10));
}

TEST(ProtectedStatsFindings, LowVolumeGroupsOfClustersNeedTheHeldOutRowsToConfirmThem) {
  struct Case {
    const char* what;
    std::int64_t volume, segmented;
    double threshold;
    std::optional<HeldOutRows> held_out;
    bool expected;
  };
  const double level = 0.05 / 20;  // one of 20 clusters
  const Case cases[] = {
      {"a given segment one row short", 999, 5000, 1000, std::nullopt, true},
      {"a given segment of the threshold's rows", 1000, 5000, 1000, std::nullopt, false},
      {"a cluster of enough rows, whatever the held-out rows", 200, 960, 19.2, HeldOutRows{0, 240}, false},
      // binom.cdf(0, 240, 0.02) = 0.0078: a single outlying row's region may hold none by chance
      {"a cluster of one outlying row", 1, 960, 19.2, HeldOutRows{0, 240}, false},
      {"a cluster of 17 rows", 17, 960, 19.2, HeldOutRows{3, 240}, false},
      // binom.cdf(20, 2000, 0.02) = 0.00033: half the smallest segment's share, on many rows
      {"a region of 1% of the rows", 80, 8000, 160, HeldOutRows{20, 2000}, true},
      {"no rows held out", 1, 960, 19.2, HeldOutRows{0, 0}, false},
      // a threshold above the table: only every held-out row reaches its share
      {"a threshold above the table", 10, 50, 1000, HeldOutRows{3, 12}, true},
      {"a threshold above the table, every held-out row", 10, 50, 1000, HeldOutRows{12, 12}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(low_volume_group(c.volume, c.segmented, c.threshold, c.held_out, level), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace pellar::core::pipelines
