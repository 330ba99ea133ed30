#include "engine/entities/scanner/feature_names.hpp"

namespace pellar::engine::entities::scanner {

std::vector<std::string> numbered_feature_names(std::string_view prefix, std::string_view type_text, long first,
                                                long last) {
  std::vector<std::string> names;
  for (long k = first; k <= last; ++k) {
    names.push_back(std::string(prefix) + std::string(type_text) + "_col" + std::to_string(k));
  }
  return names;
}

std::vector<std::string> flattened_column_labels(long width) {
  std::vector<std::string> labels;
  for (long i = 0; i < width; ++i) labels.push_back("col_" + std::to_string(i));
  return labels;
}

std::optional<std::size_t> array_parent_named_alike(std::size_t dimensions, long width,
                                                    const std::vector<ArrayParent>& parents) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    const ArrayParent& parent = parents[i];
    if (!parent.named || parent.dimensions != dimensions || parent.width != width) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

bool columns_worth_comparing(long width, long table_width) {
  return width > 0 && table_width > 0 && width <= kMostComparedColumnPairs / table_width;
}

std::optional<std::vector<std::size_t>> columns_taken(const std::vector<std::vector<std::size_t>>& equal_columns) {
  if (equal_columns.empty()) return std::nullopt;
  std::vector<std::size_t> taken;
  for (const std::vector<std::size_t>& equal : equal_columns) {
    if (equal.size() != 1) return std::nullopt;
    for (std::size_t earlier : taken) {
      if (earlier == equal.front()) return std::nullopt;
    }
    taken.push_back(equal.front());
  }
  return taken;
}

}  // namespace pellar::engine::entities::scanner
