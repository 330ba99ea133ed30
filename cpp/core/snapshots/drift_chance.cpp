/*
 * Rebuilds bin counts from the shares of two samples and hands them to a homogeneity test, whose
 * p-value says how far chance explains the difference. The overloads that take a struct only
 * unpack it for the span form, which does the work. The threshold check stands apart and computes
 * no p-value.
 */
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
    // A share of 0.25 over 472 rows gives 118. NaN, infinite and negative shares become 0, so
    // `llround` never receives a non-finite share.
    const double count = std::isfinite(share) ? share * static_cast<double>(rows) : 0.0;
    counts.push_back(count > 0.0 ? std::llround(count) : 0);
  }
  return counts;
}

}  // namespace

bool judged_beyond_chance(const ResolvedThreshold& threshold) {
  return threshold.from_table && !threshold.p_value && threshold.sides_unset;
}

double binned_drift_pvalue(std::span<const double> base_shares, std::size_t base_rows,
                           std::span<const double> comparison_shares, std::size_t comparison_rows, bool categories) {
  // Share lists of unequal length cannot be paired bin by bin, so they also count as no evidence.
  if (base_rows == 0 || comparison_rows == 0 || base_shares.empty() || base_shares.size() != comparison_shares.size()) {
    return 1.0;
  }
  std::vector<std::int64_t> base = counts_of(base_shares, base_rows);
  std::vector<std::int64_t> comparison = counts_of(comparison_shares, comparison_rows);
  return categories ? algorithms::category_homogeneity_pvalue(base, comparison)
                    : algorithms::chi_square_homogeneity_pvalue(base, comparison);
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
