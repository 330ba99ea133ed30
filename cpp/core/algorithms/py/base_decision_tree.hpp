#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/py/logging.hpp"
#include "common/py/nb.hpp"
#include "core/algorithms/py/replaced_search_hooks.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/py/tree_logger.hpp"
#include "core/algorithms/py/tree_node.hpp"
#include "core/algorithms/split_sweep.hpp"

namespace pellar::core::algorithms::py {

// The operations both base trees (over frames and over datasets) declare alike, each one
// replaceable by a Python subclass (`PyTreeHooks` is their one trampoline). Each base class
// declares them through this list and adds the operations of its own family.
#define PELLAR_SEGMENT_TREE_OPERATIONS                                                                             \
  virtual bool is_split_feature(const std::string& column);                                                        \
  virtual nb::object calculate_score(nb::handle node);                                                             \
  virtual nb::object score_split_categorical(nb::handle node, nb::handle split_value, const std::string& feature); \
  virtual nb::object score_split_continuous(nb::handle node, nb::handle split_value, const std::string& feature);  \
  virtual nb::object find_best_split(nb::handle node);                                                             \
  virtual bool stop_split(nb::handle node);                                                                        \
  virtual std::string get_real_name(const std::string& feature, nb::handle value);                                 \
  virtual bool is_node_segment_valid(nb::handle node);                                                             \
  virtual std::string simplify_segment_name(const std::string& segment_name);                                      \
  virtual std::string get_title();                                                                                 \
  virtual void build_decision_tree();                                                                              \
  virtual nb::dict get_segments(bool simplify);                                                                    \
  virtual nb::dict get_all_segments(bool simplify, bool include_segments_below_min);                               \
  virtual std::string as_dot();                                                                                    \
  virtual bool exceeds_threshold(nb::handle node)

struct TreeNode;
TreeNode& as_node(nb::handle node);

// `BaseDecisionTree`: a binary tree grown over the rows of frame `x` by the best split
// of each node, scored through hooks that concrete trees fill (natively, or in Python
// through the trampoline). Every operation is virtual; native code calls them through
// `this`, so a Python override is the one used. Nodes are `TreeNode` objects held in the
// Python list `nodes`, which keeps their identity stable for the memos.
class BaseDecisionTree : public TreeLogger {
 public:
  BaseDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth, bool disjoint_mask);
  virtual ~BaseDecisionTree() = default;
  BaseDecisionTree(const BaseDecisionTree&) = delete;
  BaseDecisionTree& operator=(const BaseDecisionTree&) = delete;

  /// Finishes construction once the Python object exists: the logger of its class.
  void attach(nb::handle self);
  nb::handle self() const { return self_; }

  // The operations: those of both families, then the frame trees' own.
  PELLAR_SEGMENT_TREE_OPERATIONS;
  virtual bool is_categorical(const std::string& column);
  virtual bool is_continuous(const std::string& column);
  virtual bool better_split_score(nb::handle score1, nb::handle score2);
  virtual nb::object create_split_node(nb::handle node, nb::handle splitfunc, nb::handle split_value,
                                       const std::string& split_symbol, const std::string& column_name);
  virtual nb::object get_x_masked_feature(nb::handle node, nb::handle feature);
  virtual nb::object get_x_masked(nb::handle node);
  virtual nb::object get_y_masked_feature(nb::handle node, nb::handle feature);
  virtual nb::object get_y_masked(nb::handle node);

  /// Whether the instance's Python class replaces the operation `name` (a `hook::` name).
  virtual bool python_overrides(const char* /*name*/) const { return false; }
  /// The native sweep of a concrete tree, or none (the search then calls the hooks).
  virtual const SplitSweeper* split_sweeper() const { return nullptr; }

  /// The rows of the node (its x rows, or its y rows when `y_side`) on the side of a split
  /// that `split_function` marks, as `score_split` sees them: a native split function is
  /// applied to the native column, any other callable to the node's masked column.
  RowMask split_side(nb::handle node, nb::handle split_function, nb::handle split_value, const std::string& feature,
                     bool y_side);

  /// The key a node has in a segment map: "all" for the root, else its (simplified) name.
  std::string segment_key(const TreeNode& node, bool simplify);

  /// `get_all_segments(include_segments_below_min=True)` of this class, with each summary's
  /// rows left packed (a capsule of `rows_capsule`): for a caller that hands the summaries
  /// only to the segment records made of them.
  nb::dict all_segments_with_packed_rows();
  /// `get_segments()` of this class with each summary's rows left packed, likewise: for a
  /// caller that reads only which rules it lists.
  nb::dict segments_with_packed_rows();

  std::vector<std::string> x_columns() const { return x_.columns; }
  std::vector<std::string> y_columns() const { return y_.columns; }
  const ConvertedFrame& x_frame() const { return x_; }
  const ConvertedFrame& y_frame() const { return y_; }

  nb::list nodes;
  std::int64_t min_samples = 2;
  std::int64_t max_depth = -1;
  bool disjoint_mask = false;
  std::int64_t number_of_samples = 0;
  std::int64_t number_of_features = 0;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 protected:
  /// Calls `visit` with every node that is a valid segment, depth first from the root (a
  /// node's children are pushed in order, so its last child is visited first).
  template <typename Visit>
  void for_each_valid_segment(Visit visit) {
    if (nb::len(nodes) == 0) return;
    std::vector<nb::object> stack{nodes[0]};
    while (!stack.empty()) {
      nb::object current = std::move(stack.back());
      stack.pop_back();
      TreeNode& node = as_node(current);
      for (nb::handle index : node.child_indices) stack.push_back(nodes[nb::cast<std::size_t>(index)]);
      if (is_node_segment_valid(current)) visit(node);
    }
  }

  /// The number of candidate splits the search of a node's parent compared (1 for the
  /// root): the number its rule was chosen among.
  std::int64_t chosen_among(const TreeNode& node);
  /// The segment summary of a node of this tree; its rows left packed when `packed`.
  nb::object summary(nb::handle node, bool packed = false);
  /// A node's key and summary in a segment map.
  std::pair<std::string, nb::object> listed(nb::handle node, bool simplify, bool packed = false);
  /// The listings of `get_segments` and `get_all_segments`, with the rows packed or as arrays.
  nb::dict valid_segments(bool simplify, bool packed);
  nb::dict every_segment(bool simplify, bool include_segments_below_min, bool packed);
  /// The native search over the hooks or, when the tree allows it, the native sweep.
  nb::object search_columns(nb::handle node);
  /// Which search hooks the instance's class replaces: as found when the running growth
  /// began (so every node of one growth reads one answer), else as found now.
  ReplacedSearchHooks replaced_search_hooks() const;
  /// Asks the instance's class which search hooks it replaces (of those its family has).
  virtual ReplacedSearchHooks probe_search_hooks() const;

 private:
  std::optional<ReplacedSearchHooks> growth_hooks_;  // set while `build_decision_tree` runs
  ConvertedFrame x_;
  ConvertedFrame y_;
  PyObject* self_ = nullptr;  // borrowed: this object lives inside it
};

/// The TreeNode inside a node object (TypeError for anything else).
TreeNode& as_node(nb::handle node);

}  // namespace pellar::core::algorithms::py
