/*
 * Finds the least (line, name, id) key in one pass; the strict comparison keeps the earlier of two
 * equal keys.
 */
#include "engine/rca/data_diff/parent_choice.hpp"

#include <tuple>

namespace pellar::engine::rca::data_diff {

std::optional<std::size_t> first_parent(std::span<const ParentKey> parents) {
  std::optional<std::size_t> best;
  auto key = [&](std::size_t i) { return std::tie(parents[i].line, parents[i].name, parents[i].id); };
  for (std::size_t i = 0; i < parents.size(); ++i) {
    if (!best || key(i) < key(*best)) best = i;
  }
  return best;
}

}  // namespace pellar::engine::rca::data_diff
