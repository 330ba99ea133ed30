#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pellar::core::metrics {

// What the statistics of the time-series profiles need of a series before they can say
// anything: enough values, and values that vary. A series that falls short is answered with
// the sentence that says so, instead of a library's error or an undefined statistic.

/// The values of a series that a statistic reads: how many are present, and whether they
/// are all one value.
struct SeriesShape {
  std::size_t count = 0;
  bool constant = true;
};
SeriesShape shape_of(std::span<const double> values);

/// A seasonal decomposition at `period` needs two full periods. Nothing is said of a period
/// below 2, which the decomposition refuses itself.
std::optional<std::string> decomposition_shortfall(const SeriesShape& series, std::int64_t period);

/// Partial autocorrelations up to lag `nlags` need 2 * nlags + 2 values, and a correlogram
/// needs values that vary.
std::optional<std::string> correlogram_shortfall(const SeriesShape& series, std::int64_t nlags);

/// The unit-root and level-stationarity tests need four values that vary.
std::optional<std::string> stationarity_shortfall(const SeriesShape& series);

/// The two-sample drift tests need two values in each series.
std::optional<std::string> drift_shortfall(const SeriesShape& base, const SeriesShape& comparison);

/// The residual diagnostics at `lags` (when known) need more residuals than lags, four at
/// least (the stationarity test's), and residuals that vary.
std::optional<std::string> residual_shortfall(const SeriesShape& residuals, std::optional<std::int64_t> lags);

}  // namespace pellar::core::metrics
