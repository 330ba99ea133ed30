/*
 * Removes repeated code texts in one pass, using a hash map from each text to its slot in the
 * result.
 */
#include "agent/code_fix_grouping.hpp"

#include <unordered_map>

namespace pellar::agent {

std::vector<std::size_t> fixes_without_repeats(const std::vector<std::string>& codes) {
  std::vector<std::size_t> kept;
  std::unordered_map<std::string, std::size_t> place;  // code -> its place among the kept
  for (std::size_t i = 0; i < codes.size(); ++i) {
    auto [found, added] = place.try_emplace(codes[i], kept.size());
    if (added) {
      kept.push_back(i);
    } else {
      // Codes a, b, a give {0, 1}, then {2, 1}, so the indices need not ascend.
      kept[found->second] = i;
    }
  }
  return kept;
}

}  // namespace pellar::agent
