#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {

/// The combined statistics of one feature over a base and a comparison dataset.
struct CombinedFeatureStatistics {
  std::int64_t samples = 0;  // rows of both datasets
  double standard_deviation = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
};

/// Common histogram edges of the two samples: Scott's rule for every method but "rice"
/// (width 3.49 * s / n^(1/3), a real bin count), the Rice rule for "rice"
/// (ceil(2 * n^(1/3)) bins). Edge j is (j / k) * (max - min) + min.
std::vector<double> histogram_bin_breakpoints(const CombinedFeatureStatistics& statistics, std::string_view method);

}  // namespace pellar::core::datasets
