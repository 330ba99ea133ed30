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

}  // namespace pellar::engine::entities::scanner
