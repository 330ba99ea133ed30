#pragma once

#include <cstdint>
#include <span>

namespace pellar::core::measures {

// The two-sided two-sample Kolmogorov-Smirnov test of two raw samples, its p-value chosen
// the way scipy.stats.ks_2samp chooses it by default: the exact distribution while both
// samples hold at most `kKsExactMaxSize` values, else the asymptotic one.

struct KsTwoSample {
  double pvalue = 0.0;
  /// The exact recursion failed and the asymptotic p-value of h / lcm(n1, n2) was taken
  /// instead (scipy warns then).
  bool exact_failed = false;
};

/// The p-value of the test on the values of both samples that are not NaN, in [0, 1]; NaN
/// when a side has no such value. Large samples take their statistic from bucket counts,
/// the rest from sorted copies.
KsTwoSample ks_two_sample_pvalue(std::span<const double> first, std::span<const double> second);

/// The same p-value from what the statistic of n1 and n2 present values (both positive) comes
/// from, for a caller that counted rather than sorted them: `h` its lattice distance
/// (`ks_lattice_distance`) and `statistic` the statistic D. The exact p-value while both
/// samples hold at most `kKsExactMaxSize` values (the asymptotic one of h / lcm(n1, n2) where
/// the recursion fails), else the asymptotic one of D.
KsTwoSample ks_two_sample_pvalue_of(std::int64_t n1, std::int64_t n2, std::int64_t h, double statistic);

}  // namespace pellar::core::measures
