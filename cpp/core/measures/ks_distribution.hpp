#pragma once

#include <cstdint>

namespace pellar::core::measures {

// The null distributions of the one-sample Kolmogorov-Smirnov statistics for n values:
// the two-sided D_n = sup |F_n - F| and the one-sided D+_n = sup (F_n - F). Each method is
// taken in the region where scipy.stats.kstwo and scipy.special.smirnov take it, so that
// the numbers agree with theirs to about 1e-12 relative: closed forms near the ends of the
// support, the Durbin matrix and Pomeranz's recursion for small n x^2, the Pelz-Good
// expansion for large n, and twice the one-sided exact sum in the tail.

/// P(D_n >= x) for n >= 1 values, as scipy.stats.kstwo.sf(x, n): 1 for x <= 0.5 / n, 0 for
/// x >= 1, NaN for a NaN x or n < 1. Clipped to [0, 1].
double kstwo_sf(double x, std::int64_t n);

/// P(D+_n >= x) for n >= 1 values, as scipy.special.smirnov(n, x): the Birnbaum-Tingey sum
/// up to a million values (only its terms that count), beyond that scipy's exponential
/// approximation exp(-(6 n x + 1)^2 / (18 n)). NaN for a NaN x or n < 1.
double smirnov_sf(std::int64_t n, double x);

/// The asymptotic two-sided p-value of a two-sample statistic for samples of n1 and n2
/// values, as scipy.stats.ks_2samp computes it with method="asymp": `kstwo_sf` at the
/// effective size round(m n / (m + n)), clamped to [0, 1].
double ks_asymptotic_pvalue(double statistic, std::int64_t n1, std::int64_t n2);

/// The effective size round(m n / (m + n)) of samples of n1 and n2 values (ties to even).
double ks_effective_size(std::int64_t n1, std::int64_t n2);

}  // namespace pellar::core::measures
