#include "core/algorithms/trees/drawn_pair.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace pellar::core::algorithms::trees {

namespace {

// The first of `keys` that is none of `taken`.
std::optional<double> first_left(std::span<const double> keys, std::span<const double> taken) {
  for (double key : keys) {
    if (std::find(taken.begin(), taken.end(), key) == taken.end()) return key;
  }
  return std::nullopt;
}

}  // namespace

std::vector<double> drawable_keys(const TreeColumn& column) {
  std::vector<double> keys;
  if (column.encoded) {
    // Codes follow the values' ascending order, or their first appearance when the values
    // do not compare; every code stands for a value some row holds.
    for (std::int32_t code = 0; code < column.categories; ++code) keys.push_back(static_cast<double>(code));
    return keys;
  }
  std::unordered_set<double> seen;
  for (double value : column.values) {
    if (!std::isnan(value) && seen.insert(value).second) keys.push_back(value);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

DrawnPair draw_pair(std::span<const double> keys, const std::optional<std::vector<double>>& first_members,
                    const std::optional<std::vector<double>>& second_members) {
  DrawnPair drawn;
  if (first_members && second_members) return drawn;
  if (!first_members) {
    drawn.first =
        first_left(keys, second_members ? std::span<const double>(*second_members) : std::span<const double>());
    if (!drawn.first) {
      drawn.empty = DrawnPair::Empty::kFirst;
      return drawn;
    }
  }
  if (!second_members) {
    const double just_drawn[] = {drawn.first.value_or(0.0)};
    drawn.second = first_left(keys, first_members ? std::span<const double>(*first_members) : std::span(just_drawn));
    if (!drawn.second) drawn.empty = DrawnPair::Empty::kSecond;
  }
  return drawn;
}

}  // namespace pellar::core::algorithms::trees
