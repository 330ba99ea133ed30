#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/pipelines/finding_test_classes.hpp"
#include "core/pipelines/protected_stats_findings.hpp"
#include "core/pipelines/protected_stats_tables.hpp"

namespace pellar::core::pipelines {

// The rows the protected statistics measure, stage by stage, over the segments' rows and the
// split's row flags: each segment's outcome volumes, sampling verdicts and the steps that
// record them, then each (segment, feature) pair's association and whether it is a proxy or
// a correlation finding. The caller numbers the segments and records the findings. Each
// segment's tests are at the run's level divided by the candidate sides it was chosen among
// (`chosen_among`, by segment; a segment without an entry was chosen among no others).

/// The sampling stage of the segments: one row per segment (segment numbers left at 0) and
/// the steps recording its findings, by segment.
struct SamplingStage {
  std::vector<SamplingRow> rows;
  std::vector<std::vector<SamplingStep>> steps;
};

SamplingStage sampling_stage(std::span<const std::vector<std::int64_t>> segments, std::span<const std::uint8_t> flags,
                             const SamplingThresholds& limits, std::span<const std::int64_t> chosen_among = {});

/// The entry of segment `s` in `chosen_among`, or 1 where it has none.
std::int64_t chosen_among_at(std::span<const std::int64_t> chosen_among, std::size_t s);

/// The proxy and correlation stages over the segments of a sampling stage: the rows of both
/// groups within each segment, the features' test classes and the chance level of a
/// (segment, feature) pair.
class FeatureStages {
 public:
  /// `sampling` gives each segment's number (rows in the order of `segments`).
  FeatureStages(const std::vector<std::vector<std::int64_t>>& segments, std::span<const SamplingRow> sampling,
                std::span<const std::uint8_t> flags, std::vector<TestClasses> feature_classes,
                std::vector<std::int64_t> chosen_among = {});

  const GroupRows& groups() const { return groups_; }
  std::size_t feature_count() const { return classes_.size(); }

  /// The proxy table's rows, by segment then feature: `values[segment][feature]` is the
  /// feature's association with the protected values within the segment.
  std::vector<FeatureRow> proxy_rows(const std::vector<std::vector<double>>& values, double threshold) const;

  /// The correlation table's rows, by segment then feature: the difference of the groups'
  /// associations with the target, `privileged[segment][feature]` and `unprivileged[...]`.
  std::vector<FeatureRow> correlation_rows(const TestClasses& target,
                                           const std::vector<std::vector<double>>& privileged,
                                           const std::vector<std::vector<double>>& unprivileged,
                                           double threshold) const;

 private:
  // One row per (segment, feature), by segment then feature, each completed by `fill`.
  template <class Fill>
  std::vector<FeatureRow> rows_of(Fill fill) const;

  std::vector<std::int64_t> numbers_, volumes_, chosen_among_;
  GroupRows groups_;
  std::vector<TestClasses> classes_;
  double level_ = 1.0;
};

}  // namespace pellar::core::pipelines
