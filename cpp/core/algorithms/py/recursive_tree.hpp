#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/py/logging.hpp"
#include "common/py/nb.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/row_mask.hpp"

namespace pellar::core::algorithms::py::decisiontree {

// The recursive segment tree: every node is a tree object of the tree's concrete class that
// holds its rows as a mask over the whole frame, scores itself and grows its subtree when it
// is made. Growth runs on an explicit work stack in the order of recursive construction
// (each child's subtree before its next sibling), so the native stack never depends on the
// data. Concrete trees (the bias issue trees, the EDA tree) derive from `RecursiveTree`,
// fill its hooks and may grow a whole subtree natively (`grow_natively`).

/// The frame of a tree, converted once per root and shared by all its nodes: each column
/// of `x` on its own (its values, codes of objects, the NumPy array of its values) and the
/// one-dimensional `y`.
struct RecursiveTable {
  nb::object x;
  nb::object y;
  nb::list labels;
  std::vector<std::string> names;
  std::vector<ConvertedFrame> columns;
  std::vector<nb::object> arrays;
  ConvertedFrame y_values;
  nb::object y_array;
  std::int64_t rows = 0;
  /// Whether `y` itself takes a boolean mask (a NumPy array or a pandas object, asked once
  /// when the table is made); else its values are masked through `y_array`.
  bool y_takes_masks = false;

  /// The position of the column labelled like `label`, or -1.
  std::int64_t find(nb::handle label) const;
  /// The Python value of a key of column `j` (NaN: the column's missing value).
  nb::object item(std::size_t j, double key) const;
  /// The values of column `j` (or of y) at `positions`, as NumPy arrays.
  nb::object column_at(std::size_t j, std::span<const std::int64_t> positions) const;
  nb::object y_at(std::span<const std::int64_t> positions) const;
  /// The values of y under a boolean `mask`, as `y[mask]` answers them where y takes masks.
  nb::object y_masked(nb::handle mask) const;
  /// Lets go of the orders and ranks the searches made of the columns (see
  /// `SharedColumns::release_orders`).
  void release_orders() const;
};

/// Converts `x` and `y` (or takes the table a parent hands its children, or one the
/// thread's `RecursiveTableScope` made for the same two objects).
std::shared_ptr<const RecursiveTable> recursive_table(nb::handle x, nb::handle y);

/// While one lives, the trees made on its thread over the same `x` and `y` objects share
/// one table (its columns converted and ordered once): for a run that makes many trees over
/// frames it does not change meanwhile, as the bias-source step does.
class RecursiveTableScope {
 public:
  RecursiveTableScope();
  ~RecursiveTableScope();
  RecursiveTableScope(const RecursiveTableScope&) = delete;
  RecursiveTableScope& operator=(const RecursiveTableScope&) = delete;

 private:
  friend std::shared_ptr<const RecursiveTable> recursive_table(nb::handle x, nb::handle y);
  RecursiveTableScope* outer_ = nullptr;
  std::vector<std::shared_ptr<const RecursiveTable>> tables_;
};

/// The root logger, through which the recursive trees write their progress lines.
const common::py::Logger& root_logger();

/// The text of a split value in a segment name: its plain text, decoded through the
/// column's encoder when `encoders` holds one and the value is a whole number, quoted (and
/// escaped) when `quote` and the text is empty or not all numeric characters.
std::string split_value_text(nb::handle encoders, nb::handle label, nb::handle value, bool quote);

/// A `RecursiveTableScope` as a Python context manager (entered and left on one thread).
class SharedTables {
 public:
  void enter() { scope_ = std::make_unique<RecursiveTableScope>(); }
  void exit() { scope_.reset(); }

 private:
  std::unique_ptr<RecursiveTableScope> scope_;
};

class RecursiveTree {
 public:
  RecursiveTree() = default;
  virtual ~RecursiveTree() = default;
  RecursiveTree(const RecursiveTree&) = delete;
  RecursiveTree& operator=(const RecursiveTree&) = delete;

  /// Makes the node once its Python object exists: settings, rows, score, then (with
  /// `build`) the whole subtree.
  void construct(nb::handle self, nb::handle x, nb::handle y, nb::handle mask, std::int64_t depth,
                 std::int64_t min_samples, std::int64_t max_depth, bool build, std::string segment_name,
                 nb::dict settings);
  nb::handle self() const { return self_; }

  // The hooks, in the order of the class (the first three are abstract for Python).
  virtual double calculate_score();
  virtual nb::object find_best_split();
  virtual void initialize_score_measure() {}
  virtual bool is_valid_segment();
  virtual bool isleaf();
  virtual bool stop_split();
  virtual void build_decision_tree();
  virtual nb::dict get_segments();
  virtual nb::dict get_all_segments();

  /// Whether the instance's Python class replaces the operation `name`.
  virtual bool python_overrides(const char* /*name*/) const { return false; }

  nb::object mask();
  /// The mask `mask()` answers, made afresh when the node has none yet and then not kept on
  /// it: a listing of many nodes would otherwise leave one array of every row on each.
  nb::object listed_mask() const;
  nb::object x_mask();
  nb::object y_mask();
  const RowMask& rows() const { return *rows_; }
  const std::shared_ptr<const RowMask>& shared_rows() const { return rows_; }
  const RecursiveTable& table() const { return *table_; }

  nb::list children;
  double score = 0.0;
  nb::object split_column = nb::none();
  nb::list split_items;
  std::int64_t depth = 0;
  std::int64_t min_samples = 2;
  std::int64_t max_depth = -1;
  std::int64_t number_of_samples = 0;
  std::int64_t number_of_features = 0;
  std::string segment_name;
  nb::dict config;

  /// The node's segment name: its rule text, empty at a root given none.
  virtual std::string name() const { return segment_name; }
  /// Gives the node the segment name `text`.
  virtual void rename(std::string text) { segment_name = std::move(text); }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 protected:
  /// Works the constructor's named settings into `config` (the base keeps them as given).
  virtual void resolve_settings(nb::dict settings) { config = std::move(settings); }
  /// Takes over the resolved settings of `parent` (a node of the same class).
  virtual void inherit(const RecursiveTree& parent);
  /// A new native node of this class (none for a class without native children).
  virtual nb::object new_node() const;
  /// Further named arguments of a child made through the Python class.
  virtual void add_child_arguments(nb::dict& /*arguments*/) const {}
  /// Grows this node's subtree without the hooks, when the tree allows it; answers false
  /// to leave growth to the hooks.
  virtual bool grow_natively() { return false; }

  /// A child of this node over `rows`, scored, not grown.
  nb::object make_child(std::shared_ptr<const RowMask> rows, std::string name);
  /// A node of this class made from grown results, without running any hook.
  nb::object adopt_child(std::shared_ptr<const RowMask> rows, std::string name, double child_score);
  /// A native node of this class under this one over `rows`, its score not yet computed.
  nb::object native_child(std::shared_ptr<const RowMask> rows, std::string name) const;
  /// The child rows of a split (by the split column's keys), for `split_column`/`split_items`, and
  /// their names; no rows when one child would hold every row.
  std::vector<std::shared_ptr<const RowMask>> split_children(std::size_t column, bool categorical,
                                                             const std::vector<nb::object>& items,
                                                             std::vector<std::string>& names) const;

  /// The children a node's best split makes, in order: their rows and segment names.
  struct ChildPlan {
    std::vector<std::shared_ptr<const RowMask>> rows;
    std::vector<std::string> names;
  };
  /// Grows the subtree under `root` (this node) on the work stack, each node split by its
  /// family's rule (`expandable`, `plan_children`, `child_made`).
  void expand_stack(nb::handle root);
  /// Whether growth looks for a split of this node at all.
  virtual bool expandable() { return !isleaf(); }
  /// The children of this node's best split (its search and stop rules run here), or none
  /// to leave it a leaf.
  virtual std::optional<ChildPlan> plan_children(bool debug_on);
  /// Takes the `k`th child of this node's split right after it is made, before it grows.
  virtual void child_made(nb::handle /*child*/, std::size_t /*k*/) {}
  /// Visits the nodes of the subtree, depth first, that `listed` accepts (their subtrees
  /// unvisited), each with its key in a segment map ("all" for the root).
  void visit_listed(const std::function<bool(RecursiveTree&)>& listed,
                    const std::function<void(const char* key, RecursiveTree& node)>& visit);

 private:
  /// The nodes `visit_listed` visits, by key, with their masks.
  nb::dict listed_segments(const std::function<bool(RecursiveTree&)>& listed);
  PyObject* self_ = nullptr;  // borrowed: this object lives inside it
  std::shared_ptr<const RecursiveTable> table_;
  std::shared_ptr<const RowMask> rows_;
  nb::object mask_;
  nb::object x_mask_;
  nb::object y_mask_;
};

/// The RecursiveTree inside a node object (TypeError for anything else).
RecursiveTree& as_recursive(nb::handle node);

}  // namespace pellar::core::algorithms::py::decisiontree
