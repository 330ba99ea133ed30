#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pellar::core::metrics {

// The two-sample Anderson-Darling test on samples of few distinct values. The tabled levels
// of Scholz and Stephens are those of continuous data: on a column of a handful of values
// (a flag, counts, codes) the midrank statistic of two samples of one table crosses them far
// more often than the level says. Conditional on the values both samples hold together,
// every split of them into the two sample sizes is equally likely under no change, so the
// share of random splits whose statistic reaches the observed one is a p-value that holds
// whatever the ties. The splits are drawn as counts per distinct value (one hypergeometric
// draw a value), so a draw costs the number of distinct values, not of observations.

/// Samples with at most this many distinct values between them take the split p-value.
inline constexpr std::size_t kTiedDistinctMax = 1000;

/// The midrank statistic A2akN of two samples given by their counts at each distinct value
/// (ascending): `first[j]` of the first sample and `pooled[j]` of both at value j.
double midrank_statistic_of_counts(std::span<const std::int64_t> first, std::span<const std::int64_t> pooled);

/// Two samples given by their counts at each distinct value (ascending).
struct TiedCounts {
  std::vector<std::int64_t> first;   // the first sample's count at each value
  std::vector<std::int64_t> pooled;  // both samples' count at each value
};

/// The counts of two samples, where they hold between two and `kTiedDistinctMax` distinct
/// values and no NaN; none otherwise (or when a side is empty).
std::optional<TiedCounts> tied_counts(std::span<const double> first, std::span<const double> second);

/// The p-value of the midrank statistic over random splits of the pooled values, enough
/// splits to tell a p-value below `level` (at least 1999), from the generator seeded with
/// `seed`: (1 + splits reaching the observed statistic) / (1 + splits). The draws stop once
/// the p-value cannot fall below `level` (the answer is then at least it), and once no split
/// of so many reached the statistic that a p-value at `level` or above would show that less
/// than once in a thousand (the answer is then 1 / (1 + splits drawn)).
double anderson_darling_split_pvalue(const TiedCounts& counts, double level, std::uint64_t seed);

/// The same of two samples as given: none where `tied_counts` gives none (the tabled
/// levels, or their 1.0, then stand).
std::optional<double> anderson_darling_split_pvalue(std::span<const double> first, std::span<const double> second,
                                                    double level, std::uint64_t seed);

}  // namespace pellar::core::metrics
