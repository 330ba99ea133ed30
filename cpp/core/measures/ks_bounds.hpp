#pragma once

#include <cstdint>

namespace pellar::core::measures {

// Cheap lower bounds of the two-sided Kolmogorov-Smirnov p-values, for searches that want
// the smallest p-value among many candidates and would rather not work out the costly
// exact value of each. Both bound the probability of the statistic's event by the
// probability of its event at one point of the pooled order: the supremum is at least the
// difference there, so P(D >= d) >= P(|difference at that point| >= d). The point taken is
// the middle one, where the difference spreads most.
//
// The bounds are of the true probabilities and leave a margin for the rounding of the
// computations they are compared with; a bound too small to keep away from underflow is 0.

/// A lower bound of `ks_exact_pvalue(n1, n2, h)`: the null probability that the lattice
/// distance of samples of n1 and n2 values reaches h (h = max |c1 n2 - c2 n1| / gcd). At
/// the pooled position k the count of the first sample is hypergeometric. Needs n1, n2 > 0.
double ks_exact_pvalue_floor(std::int64_t n1, std::int64_t n2, std::int64_t h);

/// An upper bound of `ks_exact_pvalue(n1, n2, h)` (as the recursions compute it): the
/// two-sample distance is at most the sum of both samples' distances from their common
/// distribution, so P(D >= d) <= P(D_n1 >= a) + P(D_n2 >= d - a), each bounded by the
/// Dvoretzky-Kiefer-Wolfowitz inequality with Massart's constant, 2 exp(-2 n t^2), at the a
/// that makes both terms equal: 4 exp(-2 d^2 n1 n2 / (sqrt(n1) + sqrt(n2))^2). Far in the
/// tail, where the exact recursions cost the most, it is a small fraction of any usual level
/// (never below 1e-250, where those recursions lose their relative precision).
double ks_exact_pvalue_ceiling(std::int64_t n1, std::int64_t n2, std::int64_t h);

/// A lower bound of P(D_n >= statistic) for the one-sample two-sided statistic of n values
/// (scipy's `kstwo.sf(statistic, n)`, which the asymptotic two-sample p-value is): at the
/// median of the reference distribution the empirical count is binomial(n, 1/2).
double ks_one_sample_pvalue_floor(double statistic, std::int64_t n);

/// A lower bound of the asymptotic two-sample p-value of a statistic for samples of n1 and
/// n2 values: the one-sample bound at the rounded effective size n1 n2 / (n1 + n2), which
/// that p-value is the one-sample distribution of, halved for the approximations scipy
/// makes in its computation.
double ks_asymptotic_pvalue_floor(double statistic, std::int64_t n1, std::int64_t n2);

}  // namespace pellar::core::measures
