#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::db {

// The one-text form a snapshot row stores its significant feature names in: the names
// joined by ",", a "," or "\" inside a name written after a "\", so that every list of
// names, commas in names included, reads back as it was written.

/// The names joined, each "," and "\" of a name escaped by a "\".
std::string join_feature_names(const std::vector<std::string>& names);

/// The names of a joined text; the empty text holds no name. A "\" takes the character after
/// it as it is; a "\" that ends the text stays.
std::vector<std::string> split_feature_names(std::string_view text);

}  // namespace pellar::core::db
