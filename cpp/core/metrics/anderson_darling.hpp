#pragma once

#include <optional>
#include <span>

#include "core/metrics/anderson_darling_ties.hpp"

namespace pellar::core::metrics {

// The two-sample Anderson-Darling test of Scholz and Stephens (1987) in its midrank form:
// tied observations count at their average rank, so the statistic is the one for
// discrete as well as continuous data. The same numbers as scipy.stats.anderson_ksamp
// with variant="midrank" on two samples, from one sort of each sample.

/// The standardized statistic and its approximate significance level.
struct AndersonDarlingResult {
  /// A2akN of Scholz and Stephens (their equation 7), before standardization.
  double midrank = 0.0;
  /// (A2akN - 1) / sigma: the midrank statistic less its exact mean, over its exact
  /// finite-sample standard deviation.
  double statistic = 0.0;
  /// exp of the quadratic least-squares fit of log(level) over the published critical
  /// values, capped to 0.25 below the smallest critical value and 0.001 above the largest.
  double significance = 0.0;
};

/// The test on two samples (infinities order as usual). An empty sample or a NaN gives NaN
/// throughout; samples holding a single distinct value between them give the significance
/// 1.0 and a NaN statistic; fewer than four observations in all (where the variance is
/// undefined) give a NaN statistic and significance. Neither input is changed. Where `tied`
/// is given it receives, from the test's own sort, what `tied_counts` gives of the samples.
AndersonDarlingResult anderson_darling_two_sample(std::span<const double> first, std::span<const double> second,
                                                  std::optional<TiedCounts>* tied = nullptr);

/// The critical values of the standardized statistic for two samples at the levels
/// 0.25, 0.1, 0.05, 0.025, 0.01, 0.005 and 0.001, in this order.
std::span<const double, 7> anderson_darling_critical_values();

/// The significance level of a standardized statistic (the fit and the caps above).
double anderson_darling_significance(double statistic);

/// The significance level of a standardized statistic beyond the largest critical value,
/// where the table caps it at 0.001: the tail of the limit distribution of the statistic
/// (the two-sample midrank statistic less its mean 1 tends to that of the one-sample
/// Anderson-Darling statistic, whose standard deviation is sqrt(2 (pi^2 - 9) / 3)), by
/// Marsaglia and Marsaglia's (2004) formula of that distribution. None within the table.
std::optional<double> anderson_darling_significance_beyond_table(double statistic);

/// Whether any value is NaN.
bool holds_nan(std::span<const double> values);

}  // namespace pellar::core::metrics
