#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/algorithms/py/issue_tree_base.hpp"

namespace pellar::core::algorithms::py::decisiontree {

// The three bias issue trees of the recursive design. Their operations call the tree's
// measure (a Python callable) on the values of the rows they score; when the class and
// the measure are the built-in ones and no debug record is wanted, a root grows its whole
// subtree natively instead (`native_scoring`), with the same nodes and scores.

/// `ProxyIssueDecisionTree`: a node scores the absolute association of the score feature
/// with the protected attribute (`y`).
class ProxyIssueDecisionTree : public IssueTreeBase {
 public:
  double calculate_score() override;
  double score_segment(std::int64_t acol, nb::handle segment) override;
  double score_split_categorical(std::int64_t split_col_idx) override;
  double score_split_continuous(double split_value, std::int64_t split_col_idx) override;
  nb::object get_measure(std::int64_t col1) override;

 protected:
  nb::object new_node() const override;
  bool draws_groups() const override { return false; }
  bool native_scoring(IssueScoring& scoring, MeasureStorage& storage) override;

 private:
  double side_score(std::size_t column, std::span<const std::int64_t> rows);
};

/// `CorrelationIssueDecisionTree`: a node scores the absolute difference of the score
/// feature's association with the target between its privileged and unprivileged rows.
class CorrelationIssueDecisionTree : public IssueTreeBase {
 public:
  /// The difference over two sets of the node's rows (frame positions, ascending).
  double corr_diff_abs(std::span<const std::int64_t> first, std::span<const std::int64_t> second, std::size_t column);
  /// The same over two boolean selections of the node's rows.
  double corr_diff_abs_masks(nb::handle amask1, nb::handle amask2);
  double score_split_categorical(std::int64_t split_col_idx) override;
  double score_split_continuous(double split_value, std::int64_t split_col_idx) override;
  double score_segment(std::int64_t acol, nb::handle segment) override;
  double calculate_score() override;
  nb::object get_measure(std::int64_t col1) override;

  bool target_continuous = false;

 protected:
  nb::object new_node() const override;
  void inherit(const RecursiveTree& parent) override;
  void add_child_arguments(nb::dict& arguments) const override;
  bool native_scoring(IssueScoring& scoring, MeasureStorage& storage) override;

 private:
  double side_score(std::span<const std::int64_t> rows);
};

/// `SkewIssueDecisionTree`: a node scores the gap between the positive-outcome rates of its
/// unprivileged and privileged rows.
class SkewIssueDecisionTree : public IssueTreeBase {
 public:
  double score_masked_segment(nb::handle masked_segment);
  double score_split_categorical(std::int64_t split_col_idx) override;
  double score_split_continuous(double split_value, std::int64_t split_col_idx) override;
  double calculate_score() override;
  double score_segment(std::int64_t acol, nb::handle segment) override;

 protected:
  nb::object new_node() const override;
  bool native_scoring(IssueScoring& scoring, MeasureStorage& storage) override;
};

/// The constructor of `CorrelationIssueDecisionTree`: the recursive trees' arguments, and
/// whether the target is continuous.
void init_correlation_issue_tree(nb::pointer_and_handle<CorrelationIssueDecisionTree> self, nb::handle x, nb::handle y,
                                 nb::handle mask, std::int64_t depth, std::int64_t min_samples, std::int64_t max_depth,
                                 bool build, std::string segment_name, bool target_continuous, nb::kwargs kwargs);

}  // namespace pellar::core::algorithms::py::decisiontree
