#pragma once

#include <cstdint>
#include <vector>

#include "common/py/nb.hpp"
#include "spark/calculation_handlers/ks_batch_plan.hpp"

namespace pellar::spark::calculation_handlers::py {

// What the one-feature and the all-features Kolmogorov-Smirnov tests share: the value ranges
// their running counts are cut into and the statistic's finish from the collected extremes.

/// The number of value ranges: the session's shuffle partitions, the parallelism of its
/// exchanges (at least 1).
int range_count(nb::handle frame);

struct KsResult {
  double statistic = 0.0;
  double p_value = 0.0;
};

/// D and p of samples of n1 and n2 values from the largest and least lattice difference
/// (c1 n2 - c2 n1) and the largest and least difference of the empirical distribution functions:
/// the p-value the in-memory test gives the same values (`ks_pvalue_from_extremes`); NaN for
/// both without a value on a side.
KsResult ks_result(std::int64_t n1, std::int64_t n2, const calculation_handlers::KsExtremes& extremes);

}  // namespace pellar::spark::calculation_handlers::py
