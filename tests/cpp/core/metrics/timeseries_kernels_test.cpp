#include "core/metrics/timeseries_kernels.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace pellar::core::metrics {
namespace {

TEST(TimeseriesKernels, PeaksAreLagsFromOneAboveTheThreshold) {
  struct Case {
    std::vector<double> correlations;
    double threshold;
    std::vector<std::size_t> lags;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{1.0, 0.6, 0.2, -0.7, 0.5, 0.51}, 0.5, {1, 5}},  // lag 0 is never a peak; equal is not above
      {{1.0}, 0.0, {}},
      {{}, 0.0, {}},
      {{1.0, nan, 0.9}, 0.2, {2}},
  };
  for (const Case& c : cases) EXPECT_EQ(lags_above(c.correlations, c.threshold), c.lags);
}

}  // namespace
}  // namespace pellar::core::metrics
