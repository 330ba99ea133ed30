#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms {

// The nodes of segment trees grown over frames, as the engine makes them: a node holds its
// rows of the x frame and of the y frame, its depth and its rule text; a split makes its
// children by comparing one native column with a key and naming each child by the parent's
// rule and the split's clause. The Python-facing node types wrap this struct and add what
// callers may replace (links, scores).

/// The four comparisons of binary splits.
enum class SplitOp { kEq, kNe, kLe, kGt };

/// The symbol a rule writes for `op` ("==", "!=", "<=", ">").
const char* split_symbol(SplitOp op);

/// The comparison of one row's key with a split's key; a missing key on either side
/// satisfies no comparison, "!=" included (the rule's condition selects no such row).
inline bool split_test(SplitOp op, double row_key, double split_key) {
  switch (op) {
    case SplitOp::kEq:
      return row_key == split_key;
    case SplitOp::kNe:
      return row_key == row_key && split_key == split_key && row_key != split_key;
    case SplitOp::kLe:
      return row_key <= split_key;
    case SplitOp::kGt:
      return row_key > split_key;
  }
  return false;
}

/// The rows of `rows` on the side `op` of `key`: equality compares the column's keys (codes
/// of encoded columns), order compares its numeric values.
RowMask split_rows(const TreeColumn& column, const RowMask& rows, SplitOp op, double key);

/// The children of the recursive trees' split of `rows` over `column`: one per key of
/// `keys` (equality) when `categorical`, else the rows at or below `keys.front()`, then
/// above it. Nothing when one child would hold every row (it would repeat the node, one level
/// deeper, forever).
std::vector<std::shared_ptr<const RowMask>> split_children(const TreeColumn& column, const RowMask& rows,
                                                           bool categorical, std::span<const double> keys);

struct SegmentNode {
  /// Rows of the x frame, and of the y frame: the same object unless the tree's masks are
  /// disjoint (y then holds rows of its own).
  std::shared_ptr<const RowMask> x;
  std::shared_ptr<const RowMask> y;
  std::int64_t depth = 0;
  /// The rule selecting the node's rows; "" for the root (every row).
  std::string segment_name;

  /// A node over `x` (and `y`; null shares x).
  SegmentNode(std::shared_ptr<const RowMask> x_rows, std::shared_ptr<const RowMask> y_rows, std::int64_t depth,
              std::string segment_name);

  /// The root over every row of an x frame of `x_length` rows, and of a y frame of
  /// `y_length` rows when `disjoint`.
  static SegmentNode root(std::int64_t x_length, bool disjoint, std::int64_t y_length);

  /// The rule of a child made by the split `column` `symbol` `value_text`.
  std::string child_name(std::string_view column, std::string_view symbol, std::string_view value_text) const;

  const RowMask& x_rows() const { return *x; }
  const RowMask& y_rows() const { return *y; }
  bool has_own_y() const { return x != y; }
  std::int64_t samples() const { return x->count(); }
};

}  // namespace pellar::core::algorithms
