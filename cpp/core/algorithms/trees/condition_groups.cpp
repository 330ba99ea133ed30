/*
 * Cuts a run of conditions into consecutive half-open index ranges, as few as the bound per group
 * allows and with sizes that differ by one at most.
 */
#include "core/algorithms/trees/condition_groups.hpp"

#include <algorithm>

namespace pellar::core::algorithms::trees {

std::vector<ConditionGroup> condition_groups(std::size_t conditions, std::size_t per_group) {
  std::vector<ConditionGroup> out;
  // Returning here also keeps `groups` from being zero in the divisions below.
  if (conditions == 0) return out;
  const std::size_t bound = std::max<std::size_t>(per_group, 1);
  const std::size_t groups = (conditions + bound - 1) / bound;
  // Even sizes: the first `larger` groups hold one condition more than the rest.
  const std::size_t smaller = conditions / groups;
  // For 7 conditions at 3 per group there are 3 groups, `smaller` is 2 and `larger` is 1, giving 0
  // to 3, 3 to 5 and 5 to 7.
  const std::size_t larger = conditions % groups;
  out.reserve(groups);
  std::size_t begin = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t size = smaller + (g < larger ? 1 : 0);
    out.push_back({begin, begin + size});
    begin += size;
  }
  return out;
}

}  // namespace pellar::core::algorithms::trees
