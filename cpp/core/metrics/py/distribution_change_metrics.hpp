#pragma once

#include <optional>

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// The bodies of the distribution-change family: p-values of two-sample tests on the samples
// as given (nothing cleaned or reordered). An empty sample gives NaN.

/// The k-sample Anderson-Darling test (midrank form), its significance level capped to
/// 0.001..0.25; 1.0 when the samples hold fewer than two distinct values, NaN below four
/// observations. Numbers are tested natively; other values (text, dates, NaN inside a
/// sample) by SciPy's anderson_ksamp.
nb::object anderson_darling(nb::handle dataset, nb::handle comparison_dataset);

/// The Anderson-Darling p-value over random splits of two numeric samples of few distinct
/// values (see `anderson_darling_split_pvalue`), enough to tell one below `level`; None
/// where the tabled level stands (many distinct values, values that are not numbers, a NaN).
std::optional<double> anderson_darling_tied_pvalue(nb::handle dataset, nb::handle comparison_dataset, double level);

/// The two-sided two-sample Kolmogorov-Smirnov p-value.
nb::object kolmogorov_smirnov(nb::handle dataset, nb::handle comparison_dataset);

}  // namespace pellar::core::metrics::py
