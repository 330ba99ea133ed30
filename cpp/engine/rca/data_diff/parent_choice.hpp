#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace pellar::engine::rca::data_diff {

/// What orders the parents a lineage chain may follow: the line a parent was recorded on (the
/// largest number for a parent without one), then its name, then its id.
struct ParentKey {
  long long line = std::numeric_limits<long long>::max();
  std::string name;
  std::string id;
};

/// The position of the parent a chain follows: the least key, the first of equal ones, so
/// that the choice does not depend on the order of a set; none without parents.
std::optional<std::size_t> first_parent(std::span<const ParentKey> parents);

}  // namespace pellar::engine::rca::data_diff
