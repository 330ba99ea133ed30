/*
 * Turns row masks into the false-negative percentages of two groups and the figures that follow
 * from their gap. Each group needs its own result of count_group_outcomes, and
 * false_negative_summary takes the privileged one first, since the gap is signed. The sign is kept
 * until every figure is derived.
 */
#include "core/pipelines/false_negative_kpis.hpp"

#include <algorithm>
#include <cstddef>

#include "common/errors.hpp"

namespace pellar::core::pipelines {

GroupOutcomes count_group_outcomes(std::span<const std::uint8_t> member, std::span<const std::uint8_t> positive,
                                   std::span<const std::uint8_t> predicted_negative) {
  if (member.size() != positive.size() || member.size() != predicted_negative.size()) {
    throw common::InvalidArgument("The protected values, the targets and the predictions must have one entry per row");
  }
  GroupOutcomes outcomes;
  for (std::size_t row = 0; row < member.size(); ++row) {
    if (member[row] == 0 || positive[row] == 0) continue;
    ++outcomes.positives;
    if (predicted_negative[row] != 0) ++outcomes.false_negatives;
  }
  return outcomes;
}

namespace {

double percentage(std::int64_t part, std::int64_t whole) {
  // A group without positive rows gives 0 here instead of 0/0, so no NaN reaches the summary.
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

FalseNegativeSummary false_negative_summary(const GroupOutcomes& privileged, const GroupOutcomes& unprivileged) {
  FalseNegativeSummary summary;
  summary.privileged_without_positives = privileged.positives == 0;
  summary.unprivileged_without_positives = unprivileged.positives == 0;
  summary.fn_privileged = percentage(privileged.false_negatives, privileged.positives);
  summary.fn_unprivileged = percentage(unprivileged.false_negatives, unprivileged.positives);
  const double difference = summary.fn_unprivileged - summary.fn_privileged;
  // With 30 of 100 unprivileged positives missed against 10 of 100 privileged, the gap is 20,
  // mislabeled is 30 * 20 / 100 = 6 and the gain is 6.
  const double mislabeled = static_cast<double>(unprivileged.false_negatives) * difference / 100.0;
  const double gain =
      unprivileged.positives == 0 ? 0.0 : 100.0 * mislabeled / static_cast<double>(unprivileged.positives);
  summary.difference = std::max(difference, 0.0);
  summary.mislabeled = std::max(mislabeled, 0.0);
  summary.gain = std::max(gain, 0.0);
  return summary;
}

}  // namespace pellar::core::pipelines
