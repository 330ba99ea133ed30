#include "engine/utils/column_roles.hpp"

#include <array>
#include <unordered_set>

namespace pellar::engine::utils {
namespace {

constexpr double kCategoricalShare = 0.001;

}  // namespace

bool numerical_type_name(std::string_view name) {
  constexpr std::array<std::string_view, 6> kNumerical = {"int16", "int32", "int64", "float16", "float32", "float64"};
  for (std::string_view type : kNumerical) {
    if (name == type) return true;
  }
  return false;
}

std::optional<ColumnRoles> column_roles(std::span<const LabelProfile> labels, std::size_t rows) {
  ColumnRoles roles;
  std::unordered_set<std::size_t> categorical;
  for (std::size_t position = 0; position < labels.size(); ++position) {
    const LabelProfile& label = labels[position];
    if (!label.distinct) continue;
    if (rows == 0) return std::nullopt;
    const double share = static_cast<double>(*label.distinct) / static_cast<double>(rows);
    if (share < kCategoricalShare && categorical.insert(label.group).second) roles.categorical.push_back(position);
  }
  // A numerical label equal to a categorical one stays categorical only.
  std::unordered_set<std::size_t> numerical;
  for (std::size_t position = 0; position < labels.size(); ++position) {
    const LabelProfile& label = labels[position];
    if (!label.numerical || categorical.count(label.group) != 0) continue;
    if (numerical.insert(label.group).second) roles.numerical.push_back(position);
  }
  return roles;
}

}  // namespace pellar::engine::utils
