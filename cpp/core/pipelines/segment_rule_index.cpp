#include "core/pipelines/segment_rule_index.hpp"

namespace pellar::core::pipelines {

void SegmentRuleIndex::clear() {
  first_.clear();
  read_ = 0;
}

void SegmentRuleIndex::read(const std::optional<std::string>& rule) {
  // A later entry of a rule already read is never the one a merge joins.
  if (rule) first_.emplace(*rule, read_);
  ++read_;
}

std::optional<std::size_t> SegmentRuleIndex::find(const std::string& rule) const {
  const auto found = first_.find(rule);
  if (found == first_.end()) return std::nullopt;
  return found->second;
}

RuleMerge merge_step(std::optional<std::size_t> position, bool stored_matches, bool reread) {
  if (!position) return RuleMerge::kAppend;
  // A position from a fresh read is the entry's own: the list was read just now.
  if (stored_matches || reread) return RuleMerge::kJoin;
  return RuleMerge::kReread;
}

}  // namespace pellar::core::pipelines
