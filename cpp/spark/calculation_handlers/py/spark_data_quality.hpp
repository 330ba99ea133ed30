#pragma once

#include "common/py/nb.hpp"

namespace pellar::spark::calculation_handlers::py {

// The data-quality calculations of the snapshot scans over a Spark dataset: each is one
// aggregate (two for the outliers, and a third where values beyond the bound are judged again)
// over the union of the dataset's splits, counting cells as
// the in-memory scans count them, so both backends answer alike for the same rows.

/// "missing_data": feature (then the target) -> share of its cells that are missing (null, or
/// NaN in a floating column); with `features`, those alone in their order (the target last
/// when named), a name that is no column refused (KeyError) with the columns there are.
nb::dict spark_missing_data(nb::handle dataset, nb::handle features);

/// "sparsity": the share of the features' and target's cells that are missing or zero (a
/// number equal to 0, or false).
nb::float_ spark_sparsity(nb::handle dataset);

/// "get_outliers_by_zscore": feature -> how many of its present values lie more than the
/// z-score limit of `threshold` population deviations from the mean (0 for a constant column),
/// at a threshold of 3 or more judged as the in-memory count judges them: none where the
/// column's extremes are expected, and each value beside the values held by as few rows.
nb::dict spark_outliers_by_zscore(nb::handle dataset, nb::handle threshold, nb::handle features);

}  // namespace pellar::spark::calculation_handlers::py
