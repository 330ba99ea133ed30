#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pellar::core::algorithms {

// The classes by which the concept-drift tree counts a continuous column: quantile bins of
// the column's present values over both samples. Edge k of B is the value at
// h = (N - 1) * k / B among the N sorted present values, linearly between the order
// statistics around it; a value's bin is the number of edges at or below it.

/// The `bins` ascending edges of the present values of `values` (NaN: missing), or none
/// when no value is present.
std::vector<double> concept_bin_edges(std::span<const double> values, std::int64_t bins);

/// The bin of `value`: the number of `edges` at or below it (0 below the first edge).
std::int64_t concept_bin(double value, std::span<const double> edges);

/// The class (the bin less one) of every value, -1 where it is missing; nothing when a
/// present value falls in no bin 1 ... `bins`.
std::optional<std::vector<std::int32_t>> concept_bin_classes(std::span<const double> values,
                                                             std::span<const double> edges, std::int64_t bins);

}  // namespace pellar::core::algorithms
