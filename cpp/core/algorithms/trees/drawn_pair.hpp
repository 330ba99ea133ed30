#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::trees {

// The two values of a column that a tree draws for a pair of settings not both given (the
// groups of the protected column, the classes of y): the first of the column's distinct
// present values in ascending order (in order of first appearance when they do not
// compare), leaving out the members of the setting that is given. Values are keys of the
// column (`TreeColumn::key`).

/// The distinct present keys of `column` in the order a pair is drawn from.
std::vector<double> drawable_keys(const TreeColumn& column);

/// The keys drawn for the settings not given, or which setting found no key left.
struct DrawnPair {
  std::optional<double> first;
  std::optional<double> second;
  enum class Empty { kNone, kFirst, kSecond };
  Empty empty = Empty::kNone;
};

/// Draws from `keys` the settings not given (`first_members`, `second_members`: the keys of
/// a given setting's members; a missing key matches none): the first of them from the keys
/// less the second's members, the second from the keys less the first's (or less the one
/// just drawn).
DrawnPair draw_pair(std::span<const double> keys, const std::optional<std::vector<double>>& first_members,
                    const std::optional<std::vector<double>>& second_members);

}  // namespace pellar::core::algorithms::trees
