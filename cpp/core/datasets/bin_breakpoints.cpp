#include "core/datasets/bin_breakpoints.hpp"

#include <cmath>

namespace pellar::core::datasets {
namespace {

constexpr double kScottFactor = 3.49;
constexpr double kRiceFactor = 2.0;
constexpr double kOneThird = 0.3333333333333333;

}  // namespace

std::vector<double> histogram_bin_breakpoints(const CombinedFeatureStatistics& statistics, std::string_view method) {
  const double n = static_cast<double>(statistics.samples);
  const double range = statistics.maximum - statistics.minimum;
  std::vector<double> edges;
  if (method == "rice") {
    const auto k = static_cast<std::int64_t>(std::ceil(kRiceFactor * std::pow(n, kOneThird)));
    for (std::int64_t j = 0; j <= k; ++j) {
      const double fraction = static_cast<double>(j) / static_cast<double>(k);
      const double scaled = fraction * range;
      edges.push_back(scaled + statistics.minimum);
    }
    return edges;
  }
  double k = 1.0;
  const double s = statistics.standard_deviation;
  if (s > 0.0) {
    const double width = (kScottFactor * s) / std::pow(n, kOneThird);
    k = range / width;
  }
  for (double j = 0.0; j < k + 1.0; j += 1.0) {
    const double fraction = j / k;
    const double scaled = fraction * range;
    edges.push_back(scaled + statistics.minimum);
  }
  return edges;
}

}  // namespace pellar::core::datasets
