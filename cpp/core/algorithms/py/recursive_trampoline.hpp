/*
 * Python subclasses of a native tree take part in growth through these overrides. A virtual call
 * from native code enters the hook macro with the hook's name, its arguments and a converter,
 * which turns the Python answer into the C++ return type. The second class layers the
 * issue-scoring hooks over the shared ones, so an issue tree answers both sets.
 */
#pragma once

#include "common/py/conversions.hpp"
#include "common/py/heap_trampoline.hpp"
#include "core/algorithms/py/base_decision_tree.hpp"
#include "core/algorithms/py/issue_tree_base.hpp"
#include "core/algorithms/py/tree_trampoline.hpp"

namespace pellar::core::algorithms::py {

namespace trampoline_detail {
// Converting through Python's float first lets an override answer with an int or a NumPy scalar as
// well as a plain float.
inline double to_double(const nb::object& value) { return nb::cast<double>(nb::float_(value)); }
inline void to_void(const nb::object&) {}
}  // namespace trampoline_detail

// The trampolines of the recursive trees: a Python subclass may replace any hook; native
// growth then calls its version, and its children are made through its own class.
template <class Tree>
class PyRecursiveTree : public Tree {
 public:
  PELLAR_HEAP_TRAMPOLINE(Tree, 20);

  double calculate_score() override { PELLAR_TREE_HOOK(to_double, calculate_score); }
  nb::object find_best_split() override { PELLAR_TREE_HOOK(to_object, find_best_split); }
  void initialize_score_measure() override { PELLAR_TREE_HOOK(to_void, initialize_score_measure); }
  bool is_valid_segment() override { PELLAR_TREE_HOOK(to_bool, is_valid_segment); }
  bool isleaf() override { PELLAR_TREE_HOOK(to_bool, isleaf); }
  bool stop_split() override { PELLAR_TREE_HOOK(to_bool, stop_split); }
  void build_decision_tree() override { PELLAR_TREE_HOOK(to_void, build_decision_tree); }
  nb::dict get_segments() override { PELLAR_TREE_HOOK(to_dict, get_segments); }
  nb::dict get_all_segments() override { PELLAR_TREE_HOOK(to_dict, get_all_segments); }

  // Looks the name up without calling it. The false marks the hook as not pure, so a missing
  // override leaves the key invalid instead of raising. Growth uses this to learn whether a
  // subclass supplies build_decision_tree itself.
  bool python_overrides(const char* name) const override {
    nanobind::detail::ticket nb_ticket(this->nb_trampoline.table(), name, false);
    return nb_ticket.key.is_valid();
  }
};

// Hook signatures must match the virtuals of Tree, and arguments are forwarded in the order Python
// receives them.
template <class Tree>
class PyIssueTree : public PyRecursiveTree<Tree> {
 public:
  using PyRecursiveTree<Tree>::PyRecursiveTree;

  double score_split_categorical(std::int64_t split_col_idx) override {
    PELLAR_TREE_HOOK(to_double, score_split_categorical, split_col_idx);
  }
  double score_split_continuous(double split_value, std::int64_t split_col_idx) override {
    PELLAR_TREE_HOOK(to_double, score_split_continuous, split_value, split_col_idx);
  }
  double score_segment(std::int64_t acol, nb::handle segment) override {
    PELLAR_TREE_HOOK(to_double, score_segment, acol, segment);
  }
  nb::dict get_issue_segments_by_feature() override { PELLAR_TREE_HOOK(to_dict, get_issue_segments_by_feature); }
  nb::object get_measure(std::int64_t col1) override { PELLAR_TREE_HOOK(to_object, get_measure, col1); }
};

}  // namespace pellar::core::algorithms::py
