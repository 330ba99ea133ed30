#include "core/pipelines/segment_labelling.hpp"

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

const LabelledSegment& SegmentNumbering::add_rule(std::string rule) {
  segments_.push_back(LabelledSegment{next_++, std::move(rule)});
  return segments_.back();
}

}  // namespace pellar::core::pipelines
