#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/datasets/column_statistics.hpp"

namespace pellar::core::datasets {

// How far the extremes that a column's counts and moments excuse reach. Truth values and a
// single value have no extremes of their own: every value is explained. Counts of events (whole
// numbers whose variance is within a factor two of their mean) have a Poisson-like tail, whose
// largest counts pass the normal bound by chance; but that tail falls off fast, and a count ten
// times the column's largest lies where no count of such a law reaches. Their excuse therefore
// reaches only as far as the widest law it admits: the negative binomial law of their mean and
// twice that as its variance. Fitted to the sample's own variance instead, the law put a count of
// 17 among 3,000 Poisson counts of mean 4 beyond chance, which one clean column in 300 reaches.

/// The least count at and beyond which a count of the law of `mean` and `variance` (a Poisson law
/// where the variance is at most the mean, else the negative binomial law of both) is drawn with
/// probability below `chance`; never below the mean. Read from the law's probabilities summed
/// outwards, bounded by the geometric series of their ratio, so that it is never too near.
double count_tail_limit(double mean, double variance, double chance);

/// Where the `present` values' counts and moments excuse their extremes
/// (`extremes_expected_by_moments`), the value at and beyond which that excuse ends, at
/// `chance` per value: +infinity for one value or truth values, `count_tail_limit` of their
/// mean and twice that as the variance for counts of events. Nothing where their moments excuse nothing.
/// Whole numbers are also counts of events where the values other than those at `candidates`
/// (the positions beyond the bound) are, and their mean is then the law's: a few planted counts
/// raise the variance past twice the mean, and then the tail of the body left counts of their
/// own flagged beside them.
std::optional<double> moments_excuse_limit(std::span<const double> present, std::span<const std::size_t> candidates,
                                           double chance);
std::optional<double> moments_excuse_limit(const PresentShape& shape, double chance);

/// The same rule over what a backend measured where the values are stored: the `values`' counts
/// and moments, and, where some lie beyond the bound, those of the others (`body`, whose
/// `distinct` need only tell one value from more; its octiles are not read).
std::optional<double> moments_excuse_limit(const PresentShape& values, const std::optional<PresentShape>& body,
                                           double chance);

/// The chance per value that a z-score `bound` stands for: the normal upper tail beyond it.
double chance_beyond(double bound);

}  // namespace pellar::core::datasets
