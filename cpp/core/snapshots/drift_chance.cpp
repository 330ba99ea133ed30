#include "core/snapshots/drift_chance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/algorithms/segment_significance.hpp"

namespace pellar::core::snapshots {
namespace {

std::vector<std::int64_t> counts_of(std::span<const double> shares, std::size_t rows) {
  std::vector<std::int64_t> counts;
  counts.reserve(shares.size());
  for (const double share : shares) {
    const double count = std::isfinite(share) ? share * static_cast<double>(rows) : 0.0;
    counts.push_back(count > 0.0 ? std::llround(count) : 0);
  }
  return counts;
}

// The categories that can be tested alone (both expected counts at least the pooling's
// minimum), in their order, then one bin of all the others.
void pool_rare_categories(std::vector<std::int64_t>& base, std::vector<std::int64_t>& comparison) {
  double base_total = 0.0;
  double comparison_total = 0.0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    base_total += static_cast<double>(base[i]);
    comparison_total += static_cast<double>(comparison[i]);
  }
  const double total = base_total + comparison_total;
  if (total == 0.0) return;
  const double smaller_share = std::min(base_total, comparison_total) / total;
  std::size_t kept = 0;
  std::int64_t rare_base = 0;
  std::int64_t rare_comparison = 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (static_cast<double>(base[i] + comparison[i]) * smaller_share >= algorithms::kMinimumExpected) {
      base[kept] = base[i];
      comparison[kept] = comparison[i];
      ++kept;
    } else {
      rare_base += base[i];
      rare_comparison += comparison[i];
    }
  }
  base.resize(kept);
  comparison.resize(kept);
  if (rare_base + rare_comparison > 0) {
    base.push_back(rare_base);
    comparison.push_back(rare_comparison);
  }
}

}  // namespace

bool judged_beyond_chance(const ResolvedThreshold& threshold) {
  return threshold.from_table && !threshold.p_value && threshold.sides_unset;
}

double binned_drift_pvalue(std::span<const double> base_shares, std::size_t base_rows,
                           std::span<const double> comparison_shares, std::size_t comparison_rows, bool categories) {
  if (base_rows == 0 || comparison_rows == 0 || base_shares.empty() || base_shares.size() != comparison_shares.size()) {
    return 1.0;
  }
  std::vector<std::int64_t> base = counts_of(base_shares, base_rows);
  std::vector<std::int64_t> comparison = counts_of(comparison_shares, comparison_rows);
  if (categories) pool_rare_categories(base, comparison);
  return algorithms::chi_square_homogeneity_pvalue(base, comparison);
}

double binned_drift_pvalue(const DriftColumnResult& column, bool categories) {
  return binned_drift_pvalue(column.base_shares, column.base_share_rows, column.comparison_shares,
                             column.comparison_share_rows, categories);
}

double binned_drift_pvalue(const BinnedSamples& samples) {
  return binned_drift_pvalue(samples.base_shares, samples.base_rows, samples.comparison_shares, samples.comparison_rows,
                             samples.categories);
}

}  // namespace pellar::core::snapshots
