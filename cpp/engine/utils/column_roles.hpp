#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pellar::engine::utils {

// Which columns of a frame or array a scan treats as categorical and which as numerical,
// from counts taken once at the edge.

/// One column label: the group of labels equal to it (numbered as `unique_label_texts`
/// numbers them), the number of distinct values of its column (none for a name that names
/// no column) and whether its element type is numerical.
struct LabelProfile {
  std::size_t group = 0;
  std::optional<std::size_t> distinct;
  bool numerical = false;
};

/// The positions of the labels named categorical and numerical, each equal label once at its
/// first place.
struct ColumnRoles {
  std::vector<std::size_t> categorical;
  std::vector<std::size_t> numerical;
};

/// Whether a plain element-type name ("int64", "float32", ...) is one of int16/32/64 or
/// float16/32/64.
bool numerical_type_name(std::string_view name);

/// A label is categorical when its column's distinct values are fewer than a thousandth of
/// `rows`, numerical when its type is numerical and no equal label is categorical. Nothing
/// when a column is counted over no rows, whose share of distinct values has no value.
std::optional<ColumnRoles> column_roles(std::span<const LabelProfile> labels, std::size_t rows);

}  // namespace pellar::engine::utils
