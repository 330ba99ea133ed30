#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// The bodies of the distribution-change family: p-values of two-sample tests on the samples
// as given (nothing cleaned or reordered). An empty sample gives NaN.

/// The k-sample Anderson-Darling test (midrank form), its significance level capped to
/// 0.001..0.25; 1.0 when the samples hold fewer than two distinct values, NaN below four
/// observations. Numbers are tested natively; other values (text, dates, NaN inside a
/// sample) by SciPy's anderson_ksamp.
nb::object anderson_darling(nb::handle dataset, nb::handle comparison_dataset);

/// The two-sided two-sample Kolmogorov-Smirnov p-value.
nb::object kolmogorov_smirnov(nb::handle dataset, nb::handle comparison_dataset);

}  // namespace pellar::core::metrics::py
