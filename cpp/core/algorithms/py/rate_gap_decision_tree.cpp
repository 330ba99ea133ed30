/*
 * Grows a tree whose scores come from counting rows alone. The constructor picks the target column
 * of y and hands its values to sweeper_, which both scoring methods then ask how many of a set of
 * rows are marked. With disjoint_mask set they leave the sweeper aside and compare shares of x
 * rows with shares of y rows. An empty optional from the gap functions reaches Python as None.
 */
#include "core/algorithms/py/rate_gap_decision_tree.hpp"

#include "core/algorithms/py/split_function.hpp"

#include <optional>

#include "common/errors.hpp"

namespace pellar::core::algorithms::py {

namespace {

nb::object to_object(const std::optional<double>& score) {
  return score ? nb::object(nb::float_(*score)) : nb::object(nb::none());
}

}  // namespace

RateGapDecisionTree::RateGapDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                                         PellarSettings settings)
    : PellarBaseDecisionTree(x, y, min_samples, max_depth, std::move(settings)) {
  // This has to come before front(), which is undefined on an empty vector.
  if (y_frame().columns.empty()) throw common::InvalidArgument("the rate-gap tree needs a target column in y");
  std::string target = y_frame().columns.front();
  if (config.contains("target")) target = plain_text(config["target"]);
  const TreeColumn& column = y_frame().native.columns[y_frame().column_index(target)];
  if (!column.numeric) throw common::TypeMismatch("the target column " + target + " must hold numbers");
  sweeper_.emplace(column.values.in_place());
}

nb::object RateGapDecisionTree::calculate_score(nb::handle node_handle) {
  TreeNode& node = as_node(node_handle);
  if (disjoint_mask) {
    return to_object(share_gap(node.x_rows().count(), number_of_samples, node.y_rows().count(), y_frame().native.rows));
  }
  // Dividing by zero rows would give NaN, so an empty node has no score instead.
  if (node.number_of_samples == 0) return nb::none();
  return nb::float_(static_cast<double>(sweeper_->count(node.y_rows().positions()).marked) /
                    static_cast<double>(node.number_of_samples));
}

nb::object RateGapDecisionTree::score_split(nb::handle node_handle, const std::string& split_feature,
                                            nb::handle split_function, nb::handle split_value,
                                            const std::string& split_symbol) {
  // The rows a split divides are those of its two children ("==" and "!=", "<=" and ">"): a row
  // missing the value is on neither side.
  nb::object other = make_split_function(split_symbol == "==" ? SplitOp::kNe : SplitOp::kGt);
  const RowMask left = split_side(node_handle, split_function, split_value, split_feature, false);
  const RowMask right = split_side(node_handle, other, split_value, split_feature, false);
  if (disjoint_mask) {
    const RowMask y_left = split_side(node_handle, split_function, split_value, split_feature, true);
    const RowMask y_right = split_side(node_handle, other, split_value, split_feature, true);
    // Each frame's left rows are set against that frame's own divided rows. With 30 left and 70
    // right in x, and 10 and 40 in y, the shares compared are 0.30 and 0.20.
    return to_object(
        share_gap(left.count(), left.count() + right.count(), y_left.count(), y_left.count() + y_right.count()));
  }
  const SetCounts left_counts{left.count(), sweeper_->count(left.positions()).marked};
  return to_object(rate_gap(left_counts, SetCounts{right.count(), sweeper_->count(right.positions()).marked}));
}

std::string RateGapDecisionTree::get_title() { return "Rate Gap Decision Tree"; }

}  // namespace pellar::core::algorithms::py
