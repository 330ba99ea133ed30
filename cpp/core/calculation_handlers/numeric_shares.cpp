/*
 * Chooses one set of bucket edges for two numeric samples, then turns a sample into its shares
 * over given edges. The edges come first and are meant for both samples, so that the shares line
 * up bucket by bucket. The two functions share no state.
 */
#include "core/calculation_handlers/numeric_shares.hpp"

#include <cmath>
#include <cstdint>

#include "common/errors.hpp"
#include "core/calculation_handlers/histogram.hpp"

namespace pellar::core::calculation_handlers {

std::vector<double> numeric_bucket_edges(std::span<const double> expected, std::span<const double> actual, int bins,
                                         std::string_view bucket_type) {
  if (bins < 1) throw common::InvalidArgument("number_of_bins must be at least 1");
  if (bucket_type == "bins") {
    const auto [lo, hi] = value_range(expected, actual);
    return equal_width_edges(bins, lo, hi);
  }
  if (bucket_type == "quantiles") {
    // Missing values are left out of the combined sample, as out of each side's shares.
    std::vector<double> combined;
    combined.reserve(expected.size() + actual.size());
    for (std::span<const double> side : {expected, actual}) {
      for (double value : side) {
        if (!std::isnan(value)) combined.push_back(value);
      }
    }
    std::vector<double> fractions;
    // For 4 bins the positions 0, 25, 50, 75, 100 become the fractions 0, 0.25, 0.5, 0.75, 1.
    for (double position : percent_positions(bins)) fractions.push_back(position / 100.0);
    return quantiles_of(combined, fractions);
  }
  // The two other known types have returned by now, so this passes only "fixed" and throws for an
  // unknown name.
  check_bucket_type(bucket_type);
  return percent_positions(bins);
}

std::vector<double> bucket_shares(std::span<const double> sample, std::span<const double> edges,
                                  OuterInfinities outer) {
  // The divisor includes values outside the edges, so the shares can sum to less than 1: of 10
  // values with 2 NaN and 1 outside, the shares sum to 7/8.
  const std::int64_t present = static_cast<std::int64_t>(sample.size()) - nan_count(sample);
  if (present == 0) return {};
  const std::vector<std::int64_t> counts = bucket_counts(sample, edges, outer);
  std::vector<double> shares(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    shares[i] = static_cast<double>(counts[i]) / static_cast<double>(present);
  }
  return shares;
}

}  // namespace pellar::core::calculation_handlers
