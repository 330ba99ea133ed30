#include "core/algorithms/py/rate_gap_decision_tree.hpp"

#include <cmath>
#include <optional>

#include "common/errors.hpp"

namespace pellar::core::algorithms::py {

namespace {

// The gap between the shares of set rows on the two sides, or nothing when a side is empty.
std::optional<double> rate_gap(std::int64_t left_rows, std::int64_t left_set, std::int64_t rows, std::int64_t set) {
  const std::int64_t right_rows = rows - left_rows;
  if (left_rows == 0 || right_rows == 0) return std::nullopt;
  return std::fabs(static_cast<double>(left_set) / static_cast<double>(left_rows) -
                   static_cast<double>(set - left_set) / static_cast<double>(right_rows));
}

// The gap between the x share and the y share of a side, or nothing without rows.
std::optional<double> share_gap(std::int64_t x_part, std::int64_t x_rows, std::int64_t y_part, std::int64_t y_rows) {
  if (x_rows == 0 || y_rows == 0) return std::nullopt;
  return std::fabs(static_cast<double>(x_part) / static_cast<double>(x_rows) -
                   static_cast<double>(y_part) / static_cast<double>(y_rows));
}

nb::object to_object(const std::optional<double>& score) {
  return score ? nb::object(nb::float_(*score)) : nb::object(nb::none());
}

class RateContinuousSweep : public ContinuousSweep {
 public:
  RateContinuousSweep(const RateGapDecisionTree& tree, const SortedSide& x, const SortedSide& y, bool disjoint)
      : tree_(tree), x_(x), y_(y), disjoint_(disjoint) {
    if (!disjoint_) total_set_ = tree_.count_set(x_.rows) + tree_.count_set(x_.missing);
  }
  std::optional<double> score(double, std::size_t x_left, std::size_t y_left) override {
    if (disjoint_) {
      return share_gap(static_cast<std::int64_t>(x_left), static_cast<std::int64_t>(x_.size()),
                       static_cast<std::int64_t>(y_left), static_cast<std::int64_t>(y_.size()));
    }
    for (; done_ < x_left; ++done_) left_set_ += tree_.is_set(x_.rows[done_]) ? 1 : 0;
    return rate_gap(static_cast<std::int64_t>(x_left), left_set_, static_cast<std::int64_t>(x_.size()), total_set_);
  }

 private:
  const RateGapDecisionTree& tree_;
  const SortedSide& x_;
  const SortedSide& y_;
  bool disjoint_;
  std::int64_t total_set_ = 0;
  std::int64_t left_set_ = 0;
  std::size_t done_ = 0;
};

class RateCategoricalSweep : public CategoricalSweep {
 public:
  RateCategoricalSweep(const RateGapDecisionTree& tree, const GroupedSide& x, const GroupedSide& y, bool disjoint)
      : tree_(tree), x_(x), y_(y), disjoint_(disjoint) {
    x_rows_ = static_cast<std::int64_t>(x_.rows.size() + x_.missing.size());
    y_rows_ = static_cast<std::int64_t>(y_.rows.size() + y_.missing.size());
    if (!disjoint_) total_set_ = tree_.count_set(x_.rows) + tree_.count_set(x_.missing);
  }
  std::optional<double> score(std::size_t x_group, std::optional<std::size_t> y_group) override {
    const auto x_part = static_cast<std::int64_t>(x_.group(x_group).size());
    if (disjoint_) {
      const std::int64_t y_part = y_group ? static_cast<std::int64_t>(y_.group(*y_group).size()) : 0;
      return share_gap(x_part, x_rows_, y_part, y_rows_);
    }
    return rate_gap(x_part, tree_.count_set(x_.group(x_group)), x_rows_, total_set_);
  }

 private:
  const RateGapDecisionTree& tree_;
  const GroupedSide& x_;
  const GroupedSide& y_;
  bool disjoint_;
  std::int64_t x_rows_ = 0;
  std::int64_t y_rows_ = 0;
  std::int64_t total_set_ = 0;
};

}  // namespace

RateGapDecisionTree::RateGapDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples,
                                         std::int64_t max_depth, PellarSettings settings)
    : PellarBaseDecisionTree(x, y, min_samples, max_depth, std::move(settings)) {
  if (y_frame().columns.empty()) throw common::InvalidArgument("the rate-gap tree needs a target column in y");
  std::string target = y_frame().columns.front();
  if (config.contains("target")) target = plain_text(config["target"]);
  target_ = &y_frame().native.columns[y_frame().column_index(target)];
  if (!target_->numeric) throw common::TypeMismatch("the target column " + target + " must hold numbers");
}

bool RateGapDecisionTree::is_set(std::int64_t row) const {
  const double value = target_->values[static_cast<std::size_t>(row)];
  return !std::isnan(value) && value != 0.0;
}

std::int64_t RateGapDecisionTree::count_set(std::span<const std::int64_t> rows) const {
  std::int64_t count = 0;
  for (std::int64_t row : rows) count += is_set(row) ? 1 : 0;
  return count;
}

nb::object RateGapDecisionTree::calculate_score(nb::handle node_handle) {
  TreeNode& node = as_node(node_handle);
  if (disjoint_mask) {
    return to_object(share_gap(node.x_rows().count(), number_of_samples, node.y_rows().count(), y_frame().native.rows));
  }
  if (node.number_of_samples == 0) return nb::none();
  return nb::float_(static_cast<double>(count_set(node.y_rows().positions())) /
                    static_cast<double>(node.number_of_samples));
}

nb::object RateGapDecisionTree::score_split(nb::handle node_handle, const std::string& split_feature,
                                            nb::handle split_function, nb::handle split_value, const std::string&) {
  TreeNode& node = as_node(node_handle);
  RowMask left = split_side(node_handle, split_function, split_value, split_feature, false);
  if (disjoint_mask) {
    RowMask y_left = split_side(node_handle, split_function, split_value, split_feature, true);
    return to_object(share_gap(left.count(), node.x_rows().count(), y_left.count(), node.y_rows().count()));
  }
  return to_object(rate_gap(left.count(), count_set(left.positions()), node.number_of_samples,
                            count_set(node.y_rows().positions())));
}

std::string RateGapDecisionTree::get_title() { return "Rate Gap Decision Tree"; }

std::unique_ptr<ContinuousSweep> RateGapDecisionTree::continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                                       const SortedSide& y) const {
  return std::make_unique<RateContinuousSweep>(*this, x, y, node.disjoint);
}

std::unique_ptr<CategoricalSweep> RateGapDecisionTree::categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                                         const GroupedSide& y) const {
  return std::make_unique<RateCategoricalSweep>(*this, x, y, node.disjoint);
}

}  // namespace pellar::core::algorithms::py
