#pragma once

#include <cstdint>

namespace pellar::core::measures::ks_detail {

// The methods behind `kstwo_sf`, each for the region it is taken in. All three give the
// distribution function P(D_n <= d) of the two-sided one-sample statistic.

/// Marsaglia, Tsang and Wang's evaluation of Durbin's matrix formula: n! / n^n times an
/// element of the n-th power of a (2k - 1)-square matrix, k = ceil(n d). For 0.5 / n < d < 1.
double durbin_matrix_cdf(std::int64_t n, double d);

/// Pomeranz's recursion over the 2n + 2 points where the band's edges cross whole numbers,
/// O(n (n d)^2): for small n.
double pomeranz_cdf(std::int64_t n, double d);

/// Pelz and Good's expansion K0(z) + K1(z) / n^(1/2) + K2(z) / n + K3(z) / n^(3/2) in
/// z = d sqrt(n), each K written with Jacobi theta series that converge fast for small z.
double pelz_good_cdf(std::int64_t n, double d);

/// log(k!) - log(sqrt(2 pi k) (k / e)^k), the error of Stirling's formula, for k >= 1.
double stirling_error(double k);

}  // namespace pellar::core::measures::ks_detail
