#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace pellar::core::pipelines {

// The fixed tables of the domain metric scans: the default bounds of the time-series
// profile values, and the data each built-in metric needs beyond what every call carries.

/// One tested value of a time-series profile and its bounds (nothing: that side is open).
struct ProfileBound {
  std::string_view profile;
  std::string_view key;
  std::optional<double> lower, upper;
};

/// The default bounds, grouped by profile in table order.
std::span<const ProfileBound> default_timeseries_bounds();

/// The data arguments the built-in metric or profile `metric` needs beyond those every call
/// carries, in call order; none for a name the table does not list.
std::span<const std::string_view> builtin_data_arguments(std::string_view metric);

}  // namespace pellar::core::pipelines
