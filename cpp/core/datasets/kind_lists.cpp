#include "core/datasets/kind_lists.hpp"

#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace pellar::core::datasets {
namespace {

std::size_t slot(FeatureKind kind) { return static_cast<std::size_t>(kind); }

// The positions of `list` left once each name of `removed` takes away the first
// occurrence of itself still there.
std::vector<std::size_t> kept_after_removing(std::span<const std::int64_t> list,
                                             std::span<const std::int64_t> removed) {
  std::unordered_map<std::int64_t, std::deque<std::size_t>> places;
  for (std::size_t i = 0; i < list.size(); ++i) places[list[i]].push_back(i);
  std::vector<char> gone(list.size(), 0);
  for (std::int64_t name : removed) {
    auto found = places.find(name);
    if (found == places.end() || found->second.empty()) continue;
    gone[found->second.front()] = 1;
    found->second.pop_front();
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (gone[i] == 0) kept.push_back(i);
  }
  return kept;
}

}  // namespace

FeatureKind opposite_kind(FeatureKind kind) {
  return kind == FeatureKind::kCategorical ? FeatureKind::kContinuous : FeatureKind::kCategorical;
}

KindChange assign_kind(FeatureKind kind, std::span<const std::int64_t> names, std::span<const std::int64_t> features,
                       const std::array<std::span<const std::int64_t>, kFeatureKinds>& lists) {
  KindChange change;
  std::unordered_set<std::int64_t> known(features.begin(), features.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (known.insert(names[i]).second) change.unknown.push_back(i);
  }
  if (!change.unknown.empty()) return change;

  // Continuous names are kept once each; the other kinds keep what they are given.
  std::unordered_set<std::int64_t> seen;
  std::vector<std::int64_t> assigned;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kind == FeatureKind::kContinuous && !seen.insert(names[i]).second) continue;
    change.assigned.push_back(i);
    assigned.push_back(names[i]);
  }
  for (std::size_t other = 0; other < kFeatureKinds; ++other) {
    if (other != slot(kind)) change.kept[other] = kept_after_removing(lists[other], assigned);
  }
  if (kind != FeatureKind::kCategorical && kind != FeatureKind::kContinuous) return change;

  // Every feature of no kind yet becomes the opposite kind.
  std::unordered_set<std::int64_t> listed(assigned.begin(), assigned.end());
  for (FeatureKind held : {FeatureKind::kId, FeatureKind::kDate}) {
    const std::span<const std::int64_t> list = lists[slot(held)];
    for (std::size_t position : change.kept[slot(held)]) listed.insert(list[position]);
  }
  change.sets_opposite = true;
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (listed.insert(features[i]).second) change.opposite.push_back(i);
  }
  return change;
}

}  // namespace pellar::core::datasets
