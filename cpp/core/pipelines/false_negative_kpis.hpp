#pragma once

#include <cstdint>
#include <span>

namespace pellar::core::pipelines {

// The false-negative KPIs of a model's predictions on a validation split, per protected
// group: how many of a group's positive rows the model predicted negative, the gap between
// the groups and what follows from it.

/// One group's positive rows and, among them, those predicted negative.
struct GroupOutcomes {
  std::int64_t positives = 0;
  std::int64_t false_negatives = 0;
};

/// Counts the rows of a group (`member` true) that are positive, and those among them that
/// are predicted negative. The three masks have one entry per row (nonzero is true).
GroupOutcomes count_group_outcomes(std::span<const std::uint8_t> member, std::span<const std::uint8_t> positive,
                                   std::span<const std::uint8_t> predicted_negative);

/// The KPIs of the two groups. A group without positive rows has none mispredicted (its
/// percentage is 0, and `*_without_positives` says so). The number mislabeled and the gain
/// follow from the difference before it is clamped; all three are clamped at 0.
struct FalseNegativeSummary {
  double fn_privileged = 0.0;    // percentage 0..100
  double fn_unprivileged = 0.0;  // percentage 0..100
  double difference = 0.0;       // unprivileged - privileged, at least 0
  double mislabeled = 0.0;       // unprivileged false negatives attributed to the gap, at least 0
  double gain = 0.0;             // the mislabeled as a percentage of the unprivileged positives, at least 0
  bool privileged_without_positives = false;
  bool unprivileged_without_positives = false;
};
FalseNegativeSummary false_negative_summary(const GroupOutcomes& privileged, const GroupOutcomes& unprivileged);

}  // namespace pellar::core::pipelines
