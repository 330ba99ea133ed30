#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::calculation_handlers::py {

// The histogram handler used for every data type without one of its own: two samples
// become two aligned sequences of bucket shares.

/// `default_histogram_handler(expected_dist, new_dist, number_of_bins, bucket_type,
/// is_categorical, breakpoints, **kwargs)`: (expected shares, new shares). Numeric
/// samples give float64 arrays, categorical samples lists in order of first appearance.
nb::tuple default_histogram_handler(nb::handle expected_dist, nb::handle new_dist, nb::handle number_of_bins,
                                    const std::string& bucket_type, bool is_categorical, nb::handle breakpoints,
                                    nb::kwargs kwargs);

/// `scale_range(input, min, max)`: rescales a float64 NumPy array in place and returns it.
nb::object scale_range(nb::object input, double min, double max);

}  // namespace pellar::core::calculation_handlers::py
