#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/calculation_handlers/histogram.hpp"

namespace pellar::core::calculation_handlers {

// The numeric side of the default histogram: the bucket edges two samples are compared
// over, and each sample's shares per bucket.

/// The edges of `bins` buckets (at least 1) of the bucket type "bins" (equal width over the
/// range of both samples), "quantiles" (equal frequency over their present values together)
/// or "fixed" (0 to 100 in equal steps). Throws InvalidArgument for fewer than one bucket or
/// another bucket type.
std::vector<double> numeric_bucket_edges(std::span<const double> expected, std::span<const double> actual, int bins,
                                         std::string_view bucket_type);

/// A sample's shares per bucket of `edges`. Missing values (NaN) are left out: the shares
/// are of the present values, values outside the edges still counted among them. Empty
/// when no value is present. `outer` as `bucket_counts` takes it.
std::vector<double> bucket_shares(std::span<const double> sample, std::span<const double> edges,
                                  OuterInfinities outer = {});

}  // namespace pellar::core::calculation_handlers
