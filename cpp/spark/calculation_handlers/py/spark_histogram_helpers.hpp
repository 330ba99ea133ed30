#pragma once

#include <cstdint>

#include "common/py/nb.hpp"

namespace pellar::spark::calculation_handlers::py {

// The helpers of the Spark histogram and Kolmogorov-Smirnov handlers, offered beside them in
// `spark.calculation_handlers`. Plans are built with Column expressions on the frame's own
// session; only one row per bucket comes back.

/// `computeNumericHistogram(df, value_col, max_val, min_val, bins)`: (edges, counts) of `bins`
/// equal-width buckets between the bounds (the upper one first). edges[i] = min_val + i * step
/// with step = (max_val - min_val) / bins, the last edge exactly max_val; a value belongs to the
/// bucket of the last edge at or below it, as the in-memory histogram counts (so a value on an
/// inner edge opens the upper bucket, and max_val counts in the last one). Values outside the
/// bounds, nulls and NaN are not counted. Fewer than one bucket or a bound that is not a finite
/// number is refused (ValueError).
nb::tuple compute_numeric_histogram(nb::handle df, nb::handle value_col, nb::handle max_val, nb::handle min_val,
                                    std::int64_t bins);

/// `scale_range(input, min, max)`: the values of `input` moved so that their least is 0, scaled
/// by (max - min) over their greatest after the move, and moved by `min`; written back into
/// `input` (an array or list) and answered as a list. Equal values give NaN throughout.
nb::list scale_range(nb::handle input, double min, double max);

/// `get_cdf(df, col_name)`: one row per distinct present value of the frame's first column, with
/// the share of present rows at or below it in the double column `col_name` (a lazy plan).
nb::object get_cdf(nb::handle df, nb::handle col_name);

}  // namespace pellar::spark::calculation_handlers::py
