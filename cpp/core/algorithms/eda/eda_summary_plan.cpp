#include "core/algorithms/eda/eda_summary_plan.hpp"

#include <algorithm>
#include <numeric>

#include "core/algorithms/segment_significance.hpp"

namespace pellar::core::algorithms::eda {

std::vector<std::size_t> beyond_chance(std::span<const SummarySegment> segments, double level) {
  // A summary row is a finding: it is listed only where its test rejects at the tree's level
  // divided by the number of segments the tree tested and by the number of candidate splits
  // its parent compared when it chose this segment's split (the Bonferroni adjustment of a
  // chosen split). A segment whose p-value is the best of hundreds of candidates is no
  // evidence at the level of one test.
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (rejects_chosen_split(segments[k].significance, level, segments[k].selected_among)) out.push_back(k);
  }
  std::stable_sort(out.begin(), out.end(),
                   [&](std::size_t a, std::size_t b) { return segments[a].score > segments[b].score; });
  return out;
}

bool is_mask_subset(const RowMask& superset, const RowMask& subset) {
  if (superset.ascending() && subset.ascending()) {
    // Both lists ascend: one walk along them.
    return std::includes(superset.positions().begin(), superset.positions().end(), subset.positions().begin(),
                         subset.positions().end());
  }
  return is_mask_subset(superset.bits(), subset);
}

bool is_mask_subset(const PackedRows& superset, const RowMask& subset) {
  const std::span<const std::int64_t> rows = subset.positions();
  return std::all_of(rows.begin(), rows.end(), [&](std::int64_t row) { return superset.test(row); });
}

SubsetPairs subset_pairs(std::span<const RowMask* const> segments) {
  SubsetPairs out;
  out.scan.resize(segments.size());
  std::iota(out.scan.begin(), out.scan.end(), std::size_t{0});
  std::stable_sort(out.scan.begin(), out.scan.end(),
                   [&](std::size_t a, std::size_t b) { return segments[a]->count() > segments[b]->count(); });
  for (const std::size_t a : out.scan) {
    // A bitset of the container: the segments' rows need not ascend.
    const PackedRows container = segments[a]->bits();
    for (const std::size_t b : out.scan) {
      if (a == b || segments[b]->count() > segments[a]->count() || !is_mask_subset(container, *segments[b])) continue;
      out.pairs.emplace_back(a, b);
      out.empty_segment = out.empty_segment || segments[a]->count() == 0 || segments[b]->count() == 0;
    }
  }
  // The pairs can number hundreds of thousands: what their doublings left over goes.
  out.pairs.shrink_to_fit();
  return out;
}

double merge_level(const SummarySegment& outer, const SummarySegment& inner, double level) {
  const std::int64_t above = std::max<std::int64_t>(outer.selected_among, 1);
  const std::int64_t below = std::max<std::int64_t>(inner.selected_among, 1);
  return level / static_cast<double>(std::max<std::int64_t>(below / above, 1));
}

std::vector<std::size_t> kept_after_merge(std::size_t count, const SubsetPairs& compared,
                                          std::span<const double> pvalues, std::span<const double> levels) {
  std::vector<std::uint8_t> merged(count, 0);
  for (std::size_t q = 0; q < compared.pairs.size(); ++q) {
    if (pvalues[q] > levels[q]) merged[compared.pairs[q].second] = 1;
  }
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < count; ++k) {
    if (merged[k] == 0) out.push_back(k);
  }
  return out;
}

}  // namespace pellar::core::algorithms::eda
