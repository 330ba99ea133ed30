/*
 * Builds segment rules as text, pairs them with consecutive numbers, and picks which listed labels
 * to take. The methods that compose a rule all end in add_rule, the one place that advances the
 * counter and stores the segment.
 */
#include "core/pipelines/segment_labelling.hpp"

#include <unordered_set>
#include <utility>

#include "core/algorithms/segment_rules.hpp"
#include "core/datasets/condition.hpp"

namespace pellar::core::pipelines {

const LabelledSegment& SegmentNumbering::add_cluster(std::string_view function, std::string_view level) {
  std::string rule(function);
  rule += " segment ";
  rule += level;
  return add_rule(std::move(rule));
}

const LabelledSegment& SegmentNumbering::add_level(std::string_view feature, std::string_view level, bool decoded) {
  return add_rule(algorithms::split_clause(feature, "==", decoded ? datasets::quote_text(level) : std::string(level)));
}

const LabelledSegment& SegmentNumbering::add_rest(std::string_view feature, std::span<const std::string> kept,
                                                  bool decoded) {
  std::string rule;
  for (const std::string& level : kept) {
    rule = algorithms::join_rule(
        rule, algorithms::split_clause(feature, "!=", decoded ? datasets::quote_text(level) : level));
  }
  return add_rule(std::move(rule));
}

// Starting from 4, two calls give labels 4 and 5, even for equal rules. The returned reference
// points into segments_ and may dangle after the next add, since push_back can reallocate.
const LabelledSegment& SegmentNumbering::add_rule(std::string rule) {
  segments_.push_back(LabelledSegment{next_++, std::move(rule)});
  return segments_.back();
}

std::vector<std::size_t> unflagged_labels(std::span<const std::int64_t> labels, std::span<const std::int64_t> flagged) {
  // Flagged labels and those taken already are passed over alike.
  std::unordered_set<std::int64_t> passed(flagged.begin(), flagged.end());
  std::vector<std::size_t> taken;
  // Labels 3, 1, 3, 2 with 1 flagged give positions 0 and 3.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (passed.insert(labels[i]).second) taken.push_back(i);
  }
  return taken;
}

}  // namespace pellar::core::pipelines
