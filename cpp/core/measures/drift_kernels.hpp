#pragma once

#include <optional>
#include <span>

namespace pellar::core::measures {

// The numeric bodies of the drift and concept-drift measures, on spans of doubles. NaN
// inputs propagate into the result; callers check lengths where a measure needs them.

/// The share that stands in for an empty bucket in the population stability index.
inline constexpr double kEmptyShare = 0.0001;

/// One bucket's term of the population stability index.
double sub_psi(double e_perc, double a_perc);

/// Sum of `sub_psi` over the buckets of `expected`; no value when either list is empty.
/// `actual` must hold at least as many shares as `expected`.
std::optional<double> psi(std::span<const double> expected, std::span<const double> actual);

/// Jensen-Shannon distance (natural logarithm) of two lists of equal length, each
/// normalised to sum 1 first.
double jensen_shannon_distance(std::span<const double> p, std::span<const double> q);

/// Kullback-Leibler divergence of `p` from `q` (equal lengths, each normalised first);
/// +inf where p has mass and q has none.
double kl_divergence(std::span<const double> p, std::span<const double> q);

/// Wasserstein-1 distance between two distributions on the positions 0, 1, 2 ... whose
/// weights are the entries (lengths may differ); NaN when a side weighs nothing. Throws
/// InvalidArgument for a negative weight.
double weighted_position_distance(std::span<const double> u_weights, std::span<const double> v_weights);

/// The built-in concept-drift measures, which compare two categorical distributions.
enum class ConceptMeasure { kEarthMover, kJensenShannon, kKullbackLeibler };

/// The value of the concept measure `measure` of the distributions `p` (expected) and `q`
/// (new): `weighted_position_distance`, `jensen_shannon_distance` or `kl_divergence`.
double concept_measure(ConceptMeasure measure, std::span<const double> p, std::span<const double> q);

/// The two-sided two-sample Kolmogorov-Smirnov statistic of two ascending samples without
/// NaN: the largest distance between their empirical distribution functions.
double ks_statistic(std::span<const double> sorted_a, std::span<const double> sorted_b);

}  // namespace pellar::core::measures
