#pragma once

#include <optional>

#include "common/py/nb.hpp"
#include "core/metrics/anderson_darling_ties.hpp"

namespace pellar::core::metrics::py {

// The bodies of the distribution-change family: p-values of two-sample tests on the samples
// as given (nothing cleaned or reordered). An empty sample gives NaN.

/// The k-sample Anderson-Darling test (midrank form), its significance level capped to
/// 0.001..0.25; 1.0 when the samples hold fewer than two distinct values, NaN below four
/// observations. Numbers are tested natively; other values (text, dates, NaN inside a
/// sample) by SciPy's anderson_ksamp.
nb::object anderson_darling(nb::handle dataset, nb::handle comparison_dataset);

/// While open on a thread, receives the value counts (`tied_counts`) that the native
/// Anderson-Darling test takes, from its own sort, of the samples it ranks there: a scan that
/// confirms a crossing on few distinct values by random splits has them without reading or
/// counting the values again; and the standardized statistic, whose significance beyond the
/// table's floor of 0.001 the scan reads where its level lies below that floor. Opened
/// around one call of the metric; scopes nest.
class TiedCountsTaken {
 public:
  TiedCountsTaken();
  ~TiedCountsTaken();
  TiedCountsTaken(const TiedCountsTaken&) = delete;
  TiedCountsTaken& operator=(const TiedCountsTaken&) = delete;

  /// The counts of the samples the test last ranked natively while open; none where it
  /// ranked none so (values that are not numbers, a NaN) or they hold many distinct values.
  std::optional<TiedCounts>& counts() { return counts_; }

  /// The standardized statistic of the samples the test last ranked natively while open;
  /// none where it ranked none so.
  std::optional<double>& statistic() { return statistic_; }

 private:
  TiedCountsTaken* outer_;
  std::optional<TiedCounts> counts_;
  std::optional<double> statistic_;
};

/// The two-sided two-sample Kolmogorov-Smirnov p-value.
nb::object kolmogorov_smirnov(nb::handle dataset, nb::handle comparison_dataset);

}  // namespace pellar::core::metrics::py
