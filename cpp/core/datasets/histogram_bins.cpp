#include "core/datasets/histogram_bins.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace pellar::core::datasets {

bool forms_edges(double value) { return std::isfinite(value) && std::fabs(value) <= kLargestEdgeValue; }

ColumnSummary summarise_column(std::span<const double> values, std::size_t cap) {
  ColumnSummary out;
  std::unordered_set<double> seen;
  bool counting = true;
  for (double v : values) {
    if (std::isnan(v)) continue;
    ++out.present;
    if (!forms_edges(v)) continue;
    if (out.in_range == 0) {
      out.minimum = out.maximum = v;
    } else {
      out.minimum = std::min(out.minimum, v);
      out.maximum = std::max(out.maximum, v);
    }
    ++out.in_range;
    if (counting && seen.insert(v == 0.0 ? 0.0 : v).second) {
      if (std::floor(v) != v) out.whole = false;
      if (seen.size() > cap) counting = false;
    }
  }
  out.distinct = seen.size();
  return out;
}

std::vector<std::int64_t> bin_counts(std::span<const double> values, std::span<const double> edges) {
  const std::size_t bins = edges.size() < 2 ? 0 : edges.size() - 1;
  std::vector<std::int64_t> counts(bins, 0);
  if (bins == 0) return counts;
  for (double v : values) {
    if (std::isnan(v)) continue;
    auto at = std::lower_bound(edges.begin(), edges.end(), v);
    std::size_t index = static_cast<std::size_t>(at - edges.begin());
    index = index == 0 ? 0 : index - 1;
    if (index >= bins) index = bins - 1;
    ++counts[index];
  }
  return counts;
}

}  // namespace pellar::core::datasets
