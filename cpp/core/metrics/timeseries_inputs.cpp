/*
 * Decides whether a series can carry a given time-series statistic and words the reason when it
 * cannot. shape_of reduces the values to a count and a constancy flag, and the shortfall functions
 * read only that shape, returning a sentence for a shortfall and nullopt otherwise. Where both are
 * tested, the count comes before constancy, because an empty or one-value series also counts as
 * constant.
 */
#include "core/metrics/timeseries_inputs.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "common/str_cat.hpp"

namespace pellar::core::metrics {
namespace {

using common::str_cat;

// Also the lower bound of the residual diagnostics, so raising it changes both checks.
constexpr std::size_t kStationarityValues = 4;

// Gives "1 value" but "0 values" and "3 values"; the noun must form its plural with a plain s.
std::string values_text(std::size_t count, const char* noun = "value") {
  return str_cat(count, " ", noun, count == 1 ? "" : "s");
}

}  // namespace

SeriesShape shape_of(std::span<const double> values) {
  SeriesShape shape;
  // A separate flag is needed because 0.0, the initial `first`, can also be a real value.
  bool seen = false;
  double first = 0.0;
  for (double value : values) {
    if (std::isnan(value)) continue;
    ++shape.count;
    if (!seen) {
      first = value;
      seen = true;
    } else if (value != first) {
      shape.constant = false;
    }
  }
  return shape;
}

std::optional<std::string> decomposition_shortfall(const SeriesShape& series, std::int64_t period) {
  // Returning here also keeps a negative period from being cast to a huge unsigned count. Period
  // 12 needs 24 values.
  if (period < 2) return std::nullopt;
  const auto needed = static_cast<std::size_t>(2 * period);
  if (series.count >= needed) return std::nullopt;
  return str_cat("The series has ", values_text(series.count), "; a seasonal decomposition at period ", period,
                 " needs at least ", needed, " (two full periods).");
}

std::optional<std::string> correlogram_shortfall(const SeriesShape& series, std::int64_t nlags) {
  // A negative nlags skips the count test but not the constancy test below. With nlags 10, 22
  // values are needed.
  if (nlags >= 0) {
    const auto needed = static_cast<std::size_t>(2 * nlags + 2);
    if (series.count < needed) {
      return str_cat("The series has ", values_text(series.count), "; partial autocorrelations up to lag ", nlags,
                     " need at least ", needed, ".");
    }
  }
  if (series.constant) return "The series is constant; its autocorrelations are undefined.";
  return std::nullopt;
}

std::optional<std::string> stationarity_shortfall(const SeriesShape& series) {
  if (series.count < kStationarityValues) {
    return str_cat("The series has ", values_text(series.count), "; the stationarity tests need at least ",
                   kStationarityValues, ".");
  }
  if (series.constant) return "The series is constant; the stationarity tests need values that vary.";
  return std::nullopt;
}

std::optional<std::string> drift_shortfall(const SeriesShape& base, const SeriesShape& comparison) {
  // The base series is tested first, so when both are short only the base is named. Constant
  // series pass.
  for (const auto& [side, shape] : {std::pair{"base", &base}, std::pair{"comparison", &comparison}}) {
    if (shape->count < 2) {
      return str_cat("The ", side, " series has ", values_text(shape->count),
                     "; the drift tests need at least 2 in each series.");
    }
  }
  return std::nullopt;
}

std::optional<std::string> residual_shortfall(const SeriesShape& residuals, std::optional<std::int64_t> lags) {
  const bool lagged = lags && *lags > 0;
  // Lags of 10 need 11 residuals; lags of 2 would need 3, so the minimum of 4 holds, as it does
  // when lags are absent or not positive.
  const std::size_t needed =
      std::max<std::size_t>(kStationarityValues, lagged ? static_cast<std::size_t>(*lags) + 1 : 0);
  if (residuals.count < needed) {
    return str_cat("There ", residuals.count == 1 ? "is " : "are ", values_text(residuals.count, "residual"),
                   "; the residual diagnostics", lagged ? str_cat(" at ", *lags, " lags") : std::string(),
                   " need at least ", needed, ".");
  }
  if (residuals.constant) return "The residuals are constant; the residual diagnostics need residuals that vary.";
  return std::nullopt;
}

}  // namespace pellar::core::metrics
