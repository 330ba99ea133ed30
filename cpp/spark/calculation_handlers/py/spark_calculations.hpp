#pragma once

#include <string>

#include "common/py/nb.hpp"
#include "spark/calculation_handlers/drift_side_plans.hpp"

namespace pellar::spark::calculation_handlers::py {

// The Spark versions of the histogram and two-sample Kolmogorov-Smirnov calculations. The
// samples are frames whose first column is analysed; only per-bucket, per-category and
// one-row aggregates come back, and the in-memory kernels finish the work.

/// `spark_histogram_handler(expected_dist, new_dist, number_of_bins, bucket_type,
/// is_categorical, breakpoints, **kwargs)`: (expected shares, new shares) as the default
/// histogram handler gives them for the same rows.
nb::tuple spark_histogram_handler(nb::handle expected_dist, nb::handle new_dist, nb::handle number_of_bins,
                                  const std::string& bucket_type, bool is_categorical, nb::handle breakpoints,
                                  nb::kwargs kwargs);

/// The same shares with the rows each side's shares are of (its present values; every row
/// for categories).
SideShares spark_histogram_shares(nb::handle expected_dist, nb::handle new_dist, nb::handle number_of_bins,
                                  const std::string& bucket_type, bool is_categorical, nb::handle breakpoints);

/// `spark_ks_2samp(df1, df2)`: (D, p). D is the exact largest distance of the two empirical
/// distribution functions; p the Kolmogorov limit distribution's survival function at
/// (en + 0.12 + 0.11 / en) * D, en = sqrt(n1 n2 / (n1 + n2)). An empty sample is refused.
nb::tuple spark_ks_2samp(nb::handle df1, nb::handle df2);

}  // namespace pellar::spark::calculation_handlers::py
