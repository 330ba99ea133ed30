#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pellar::engine::utils {

/// Column names that are all different, from the labels' texts and the group of equal
/// labels each belongs to (`groups[i]` numbers the labels equal to label i, from 0 in order
/// of first appearance). Each label of a repeated group gets "_<n>" for its occurrence n
/// (the first "_0"); a name that still repeats takes the first "_<k>" that no label's text
/// and no earlier name uses.
std::vector<std::string> unique_label_texts(const std::vector<std::string>& texts,
                                            const std::vector<std::size_t>& groups);

}  // namespace pellar::engine::utils
