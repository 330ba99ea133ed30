/*
 * Applies splits to row masks and builds the nodes that hold them. `split_children` makes each
 * child's mask through `split_rows`, which filters the parent's rows with `split_test` and leaves
 * the parent as it was. A node takes shared ownership of its masks and extends its own rule text
 * to name a child.
 */
#include "core/algorithms/segment_node.hpp"

#include <utility>

#include "core/algorithms/segment_rules.hpp"

namespace pellar::core::algorithms {

const char* split_symbol(SplitOp op) {
  switch (op) {
    case SplitOp::kEq:
      return "==";
    case SplitOp::kNe:
      return "!=";
    case SplitOp::kLe:
      return "<=";
    case SplitOp::kGt:
      return ">";
  }
  return "==";
}

RowMask split_rows(const TreeColumn& column, const RowMask& rows, SplitOp op, double key) {
  if (op == SplitOp::kEq || op == SplitOp::kNe) {
    return rows.filter([&](std::int64_t row) { return split_test(op, column.key(row), key); });
  }
  return rows.filter(
      [&](std::int64_t row) { return split_test(op, column.values[static_cast<std::size_t>(row)], key); });
}

std::vector<std::shared_ptr<const RowMask>> split_children(const TreeColumn& column, const RowMask& rows,
                                                           bool categorical, std::span<const double> keys) {
  std::vector<std::shared_ptr<const RowMask>> children;
  if (categorical) {
    // A row whose key equals none of `keys` lands in no child, so the children may hold fewer rows
    // than the parent.
    for (double key : keys)
      children.push_back(std::make_shared<const RowMask>(split_rows(column, rows, SplitOp::kEq, key)));
  } else {
    // Order splits read the first key alone, so `keys` must not be empty here.
    children.push_back(std::make_shared<const RowMask>(split_rows(column, rows, SplitOp::kLe, keys.front())));
    children.push_back(std::make_shared<const RowMask>(split_rows(column, rows, SplitOp::kGt, keys.front())));
  }
  // One full child discards the whole split: of 10 rows, 10 and 0 gives no children, while 9 and 1
  // is kept. An empty parent with at least one child also ends here, as 0 equals 0.
  for (const auto& child : children) {
    if (child->count() == rows.count()) return {};
  }
  return children;
}

SegmentNode::SegmentNode(std::shared_ptr<const RowMask> x_rows, std::shared_ptr<const RowMask> y_rows,
                         std::int64_t depth_, std::string segment_name_)
    : x(x_rows ? std::move(x_rows) : std::make_shared<const RowMask>()),
      y(std::move(y_rows)),
      depth(depth_),
      segment_name(std::move(segment_name_)) {
  // Shares the pointer itself, not an equal copy, because `has_own_y` compares pointers. It runs
  // after `x` was made non-null, so `y` is never null either.
  if (!y) y = x;
}

SegmentNode SegmentNode::root(std::int64_t x_length, bool disjoint, std::int64_t y_length) {
  auto x_all = std::make_shared<const RowMask>(RowMask::all(x_length));
  std::shared_ptr<const RowMask> y_all;
  // When the masks are not disjoint, `y_all` stays null, the constructor then shares x, and
  // `y_length` is not read.
  if (disjoint) y_all = std::make_shared<const RowMask>(RowMask::all(y_length));
  return SegmentNode(std::move(x_all), std::move(y_all), 0, "");
}

std::string SegmentNode::child_name(std::string_view column, std::string_view symbol,
                                    std::string_view value_text) const {
  return child_segment_name(segment_name, column, symbol, value_text);
}

}  // namespace pellar::core::algorithms
