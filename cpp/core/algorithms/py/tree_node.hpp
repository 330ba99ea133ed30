#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/py/nb.hpp"
#include "core/algorithms/row_mask.hpp"

namespace pellar::core::algorithms::py {

// `TreeNode`: one node of a segment tree, holding its rows of `x` and of `y` as native
// masks (bitset and positions). The NumPy forms (`x_mask`, `x_int_mask` ...) are made on
// first access and kept, so every access answers the same array; when a node has no y
// mask of its own, `y_mask` is its `x_mask`.
class TreeNode {
 public:
  /// A node made by Python code from array-like masks (none: no rows).
  TreeNode(nb::handle x_mask, nb::handle y_mask, std::int64_t depth, std::string segment_name);
  /// A node made by tree growth; `y_rows` null shares the x rows.
  TreeNode(std::shared_ptr<const RowMask> x_rows, std::shared_ptr<const RowMask> y_rows, std::int64_t depth,
           std::string segment_name);

  const RowMask& x_rows() const { return *x_rows_; }
  const RowMask& y_rows() const { return *y_rows_; }
  std::shared_ptr<const RowMask> shared_x_rows() const { return x_rows_; }
  std::shared_ptr<const RowMask> shared_y_rows() const { return y_rows_; }
  bool has_own_y() const { return x_rows_ != y_rows_; }

  nb::object x_mask();
  nb::object y_mask();
  nb::object x_int_mask();
  nb::object y_int_mask();
  bool isleaf() const { return nb::len(child_indices) == 0; }

  nb::list child_indices;
  std::int64_t parent_index = -1;
  nb::object score = nb::none();
  std::string segment_name;
  std::int64_t number_of_samples = 0;
  std::int64_t depth = 0;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  std::shared_ptr<const RowMask> x_rows_;
  std::shared_ptr<const RowMask> y_rows_;
  nb::object x_mask_;
  nb::object y_mask_;
  nb::object x_int_mask_;
  nb::object y_int_mask_;
};

}  // namespace pellar::core::algorithms::py
