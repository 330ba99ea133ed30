/*
 * Grows a binary tree over the rows of a converted frame and supplies the default behaviour of its
 * replaceable operations. `build_decision_tree` starts from a root with every row; for each node
 * it stores a score, asks whether to stop, looks for the best split and turns it into two
 * children. `create_split_node` narrows the parent's row masks, natively for a `SplitFunction` and
 * through a Python call otherwise. `split_side` and the masked getters serve scoring with a node's
 * rows, and the getters keep their arrays in memos. Those getters pass on the object pointer that
 * `attach` sets, so `attach` comes first.
 */
#include "core/algorithms/py/base_decision_tree.hpp"

#include <utility>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/py/split_function.hpp"
#include "core/algorithms/py/tree_listing.hpp"
#include "core/algorithms/py/tree_memos.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

namespace {

// The rows of `rows` on the split's side, compared natively on column `j` of `frame`.
RowMask native_split_rows(const ConvertedFrame& frame, std::size_t j, const RowMask& rows, SplitOp op,
                          nb::handle value) {
  const TreeColumn& column = frame.native.columns[j];
  if (op == SplitOp::kEq || op == SplitOp::kNe) {
    // The key is worked out before the GIL is released, because `value` is a Python object; the
    // comparison after it uses only native data. Equality needs no numeric column, so this branch
    // comes before the check below.
    const double key = frame.key_of(j, value);
    nb::gil_scoped_release release;
    return algorithms::split_rows(column, rows, op, key);
  }
  // Ordering a non-numeric column is refused with Python's own wording, for example "'<=' not
  // supported between instances of 'str' and 'int'". The type name is read while the GIL is still
  // held.
  if (!column.numeric) {
    throw common::TypeMismatch(std::string("'") + split_symbol(op) +
                               "' not supported between instances of 'str' and '" +
                               nb::cast<std::string>(nb::handle(Py_TYPE(value.ptr())).attr("__name__")) + "'");
  }
  double key = 0.0;
  if (!score_value(value, key)) throw common::TypeMismatch("a continuous split needs a number");
  nb::gil_scoped_release release;
  return algorithms::split_rows(column, rows, op, key);
}

// The rows of `rows` whose entry in the answer of a Python split function is true.
RowMask python_split_rows(const ConvertedFrame& frame, std::size_t j, const RowMask& rows, nb::handle splitfunc,
                          nb::handle value) {
  // The callable gets the whole column, not just the node's rows, so its answer is indexed by
  // frame row and can be tested directly against the numbers in `rows`.
  nb::object column = frame.values_array()[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)];
  const PackedRows side = mask_from_object(splitfunc(column, value)).bits();
  // An answer shorter than the frame is accepted: rows past its end count as not marked.
  return rows.filter([&](std::int64_t row) { return row < side.length() && side.test(row); });
}

RowMask split_rows(const ConvertedFrame& frame, std::size_t j, const RowMask& rows, nb::handle splitfunc,
                   nb::handle value) {
  // A `SplitFunction` carries its operator, so the comparison can run without calling back into
  // Python.
  if (nb::isinstance<SplitFunction>(splitfunc)) {
    return native_split_rows(frame, j, rows, nb::cast<const SplitFunction&>(splitfunc).op, value);
  }
  return python_split_rows(frame, j, rows, splitfunc, value);
}

nb::object read_only(nb::object array) {
  // The same array is handed to later callers from the memo, so a write by one of them would
  // change what the others see.
  array.attr("setflags")("write"_a = false);
  return array;
}

// The node's rows of `frame` (its x rows, or its y rows when `y_side`), read-only and kept
// in the tree's memo under `kind`: of the column `feature` (the first one for None), or of
// every column when `feature` is not given.
nb::object masked_values(MemoKind kind, nb::handle tree, nb::handle node, const ConvertedFrame& frame, bool y_side,
                         nb::handle feature) {
  // An invalid handle asks for every column, while None asks for the first one. Both use None as
  // the memo key, so callers must pass a different `kind` for each, as the four getters below do.
  const bool whole = !feature.is_valid();
  nb::handle key = whole ? nb::handle(Py_None) : feature;
  if (nb::object hit = memo_find(kind, tree, node, key); hit.is_valid()) return hit;
  const std::size_t j = whole || feature.is_none() ? 0 : frame.column_index(nb::cast<std::string>(nb::str(feature)));
  TreeNode& tree_node = as_node(node);
  nb::object rows = y_side ? tree_node.y_int_mask() : tree_node.x_int_mask();
  nb::object result = read_only(whole ? nb::object(frame.values_array()[rows])
                                      : nb::object(frame.values_array()[nb::make_tuple(rows, j)]));
  memo_store(kind, tree, node, key, result);
  return result;
}

}  // namespace

TreeNode& as_node(nb::handle node) {
  // Checked before the cast so that a wrong object is reported as a type mismatch with a clear
  // message.
  if (!nb::isinstance<TreeNode>(node)) throw common::TypeMismatch("a tree operation needs a TreeNode");
  return nb::cast<TreeNode&>(node);
}

BaseDecisionTree::BaseDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples_, std::int64_t max_depth_,
                                   bool disjoint_mask_)
    : min_samples(min_samples_), max_depth(max_depth_), disjoint_mask(disjoint_mask_) {
  x_ = convert_frame(x);
  y_ = convert_frame(y);
  // Both counts describe `x` alone; `y` may have its own number of rows, which is why the root's y
  // mask is sized separately.
  number_of_samples = x_.native.rows;
  number_of_features = static_cast<std::int64_t>(x_.columns.size());
}

void BaseDecisionTree::attach(nb::handle self) {
  self_ = self.ptr();
  attach_logger(self);
}

// By default each column may be split and is treated as continuous, and the scoring hooks answer
// None until a concrete tree replaces them.
bool BaseDecisionTree::is_categorical(const std::string&) { return false; }
bool BaseDecisionTree::is_continuous(const std::string&) { return true; }
bool BaseDecisionTree::is_split_feature(const std::string&) { return true; }
nb::object BaseDecisionTree::calculate_score(nb::handle) { return nb::none(); }

bool BaseDecisionTree::better_split_score(nb::handle score1, nb::handle score2) {
  // The comparison is strict, so an equal score is not better. A negative result means that the
  // comparison raised, and that Python error is passed on.
  int greater = PyObject_RichCompareBool(score1.ptr(), score2.ptr(), Py_GT);
  if (greater < 0) throw nb::python_error();
  return greater == 1;
}

nb::object BaseDecisionTree::score_split_categorical(nb::handle, nb::handle, const std::string&) { return nb::none(); }
nb::object BaseDecisionTree::score_split_continuous(nb::handle, nb::handle, const std::string&) { return nb::none(); }
nb::object BaseDecisionTree::find_best_split(nb::handle node) { return search_columns(node); }

// A node with exactly `min_samples` rows may still be split: with a minimum of 50, 49 rows stop
// and 50 go on. Only the row count is looked at here.
bool BaseDecisionTree::stop_split(nb::handle node) { return as_node(node).number_of_samples < min_samples; }

std::string BaseDecisionTree::get_real_name(const std::string&, nb::handle value) { return plain_text(value); }

// By default only leaves are segments, so a node drops out of the listing once it has children.
bool BaseDecisionTree::is_node_segment_valid(nb::handle node) { return as_node(node).isleaf(); }

std::string BaseDecisionTree::simplify_segment_name(const std::string& segment_name) { return segment_name; }

std::string BaseDecisionTree::get_title() { return "Abstract Decision Tree"; }

bool BaseDecisionTree::exceeds_threshold(nb::handle) { return true; }

nb::object BaseDecisionTree::create_split_node(nb::handle node, nb::handle splitfunc, nb::handle split_value,
                                               const std::string& symbol, const std::string& column_name) {
  TreeNode& parent = as_node(node);
  const std::string value_text = get_real_name(column_name, split_value);
  const std::size_t x_index = x_.column_index(column_name);
  // Filtering starts from the parent's rows, so a child's rows are always a subset of its
  // parent's.
  auto x_rows = std::make_shared<const RowMask>(split_rows(x_, x_index, parent.x_rows(), splitfunc, split_value));
  std::shared_ptr<const RowMask> y_rows;
  // With disjoint masks the same rule is applied to the y frame, starting from the parent's y
  // rows. The column must then exist in `y_` too. Otherwise the y mask stays null.
  if (disjoint_mask) {
    const std::size_t y_index = y_.column_index(column_name);
    y_rows = std::make_shared<const RowMask>(split_rows(y_, y_index, parent.y_rows(), splitfunc, split_value));
  }
  std::string name = parent.child_name(column_name, symbol, value_text);
  if (debug_enabled()) debug("Creating split " + name);
  return nb::cast(TreeNode(SegmentNode(std::move(x_rows), std::move(y_rows), parent.depth + 1, std::move(name))),
                  nb::rv_policy::move);
}

ReplacedSearchHooks BaseDecisionTree::probe_search_hooks() const {
  ReplacedSearchHooks hooks;
  // Just the four hooks a column search may call are asked about.
  hooks.score_split_categorical = python_overrides(hook::score_split_categorical);
  hooks.score_split_continuous = python_overrides(hook::score_split_continuous);
  hooks.get_x_masked_feature = python_overrides(hook::get_x_masked_feature);
  hooks.get_y_masked_feature = python_overrides(hook::get_y_masked_feature);
  return hooks;
}

ReplacedSearchHooks BaseDecisionTree::replaced_search_hooks() const {
  // Outside a growth there is no stored answer, so the class is asked afresh on each call.
  return growth_hooks_ ? *growth_hooks_ : probe_search_hooks();
}

void BaseDecisionTree::build_decision_tree() {
  // Which search hooks the class replaces is asked once per growth, and every node reads
  // that answer: a hook replaced while the tree grows is not seen before the growth ends.
  // (The trampoline keeps what it first found for an instance, so a class attribute set
  // after that is only seen by trees made afterwards.)
  GrowthHooksScope hooks_scope(growth_hooks_, probe_search_hooks());
  // Passing null deletes the whole slice. The list is emptied in place rather than replaced, so
  // anyone already holding it sees the new nodes, and growing twice does not append to the old
  // tree.
  if (PyList_SetSlice(nodes.ptr(), 0, PY_SSIZE_T_MAX, nullptr) != 0) throw nb::python_error();
  // The trees over one conversion of a frame share their roots' rows.
  std::shared_ptr<const RowMask> y_all = disjoint_mask ? every_row(y_, y_.native.rows) : nullptr;
  nodes.append(
      nb::cast(TreeNode(SegmentNode(every_row(x_, number_of_samples), std::move(y_all), 0, "")), nb::rv_policy::move));
  grow_node_list(nodes, &as_node, [&](const nb::object& current) -> std::pair<nb::object, nb::object> {
    TreeNode& node = as_node(current);
    // Set before the stop test, so leaves carry a score as well.
    node.score = calculate_score(current);
    if (stop_split(current)) return {};
    const bool debug_on = debug_enabled();
    if (debug_on) {
      debug("Expanding node " + (node.segment_name.empty() ? std::string("root") : node.segment_name) + " with " +
            std::to_string(node.number_of_samples) + " samples and score = " + plain_text(node.score));
    }
    nb::object best = find_best_split(current);
    if (best.is_none()) return {};
    // `find_best_split` can be a Python override, so the shape of its answer is checked before
    // anything is read from it.
    nb::tuple triple = common::py::as_tuple(best);
    if (triple.size() != 3) {
      throw common::InvalidArgument("find_best_split must answer None or (feature, value, score)");
    }
    // The feature is read out first: a column label that is no text (an integer) is its text.
    const std::string feature = nb::cast<std::string>(nb::str(nb::object(triple[0])));
    nb::object value = triple[1];
    if (debug_on) {
      debug("Best split is for feature " + feature + " for value " + plain_text(value) + " with score " +
            plain_text(triple[2]));
    }
    // The categorical test comes first and wins if a column answers yes to both. Either way the
    // two operators are complementary: a best split of ("age", 30, score) on a continuous column
    // gives the children `<=` 30 and `>` 30.
    if (is_categorical(feature)) {
      return {create_split_node(current, make_split_function(SplitOp::kEq), value, "==", feature),
              create_split_node(current, make_split_function(SplitOp::kNe), value, "!=", feature)};
    }
    if (is_continuous(feature)) {
      return {create_split_node(current, make_split_function(SplitOp::kLe), value, "<=", feature),
              create_split_node(current, make_split_function(SplitOp::kGt), value, ">", feature)};
    }
    // A feature that is neither kind gives no children, just as when no split is found.
    return {};
  });
}

std::int64_t BaseDecisionTree::chosen_among(const TreeNode& node) {
  // The root has no parent, and a parent index beyond the current list cannot be looked up; both
  // count as a single comparison.
  if (node.parent_index < 0 || static_cast<std::size_t>(node.parent_index) >= nb::len(nodes)) return 1;
  return as_node(nodes[static_cast<std::size_t>(node.parent_index)]).splits_compared;
}

RowMask BaseDecisionTree::split_side(nb::handle node, nb::handle split_function, nb::handle split_value,
                                     const std::string& feature, bool y_side) {
  TreeNode& tree_node = as_node(node);
  const ConvertedFrame& frame = y_side ? y_ : x_;
  const RowMask& rows = y_side ? tree_node.y_rows() : tree_node.x_rows();
  if (nb::isinstance<SplitFunction>(split_function)) {
    return native_split_rows(frame, frame.column_index(feature), rows,
                             nb::cast<const SplitFunction&>(split_function).op, split_value);
  }
  // Fetched through the virtual getters, so a Python override of them decides what the callable
  // sees.
  nb::object values = y_side ? get_y_masked_feature(node, nb::str(feature.data(), feature.size()))
                             : get_x_masked_feature(node, nb::str(feature.data(), feature.size()));
  RowMask marked = mask_from_object(split_function(values, split_value));
  // The callable saw only the node's rows, so its answer counts within the node and has to be
  // mapped back to frame rows. For a node with rows 4, 9 and 12, marks at 0 and 2 keep rows 4 and
  // 12.
  const auto& positions = rows.positions();
  std::vector<std::int64_t> kept;
  for (std::int64_t k : marked.positions()) {
    // Marks beyond the node's last row have no frame row to map to and are dropped.
    if (k < static_cast<std::int64_t>(positions.size())) kept.push_back(positions[static_cast<std::size_t>(k)]);
  }
  return RowMask::from_positions(rows.length(), std::move(kept));
}

// The getters differ only in frame, memo kind and whether a feature is passed; the `y_side` flag
// must match the frame, since it chooses which of the node's masks indexes it.
nb::object BaseDecisionTree::get_x_masked_feature(nb::handle node, nb::handle feature) {
  return masked_values(MemoKind::kXFeature, self(), node, x_, false, feature);
}

nb::object BaseDecisionTree::get_x_masked(nb::handle node) {
  return masked_values(MemoKind::kX, self(), node, x_, false, nb::handle());
}

nb::object BaseDecisionTree::get_y_masked_feature(nb::handle node, nb::handle feature) {
  return masked_values(MemoKind::kYFeature, self(), node, y_, true, feature);
}

nb::object BaseDecisionTree::get_y_masked(nb::handle node) {
  return masked_values(MemoKind::kY, self(), node, y_, true, nb::handle());
}

int BaseDecisionTree::traverse(visitproc visit, void* arg) const {
  // Reports the Python references held here to the garbage collector and stops at the first
  // nonzero result, as the visit protocol requires. `self_` is left out because it is borrowed.
  if (int result = common::py::visit_all(visit, arg, nodes, logger); result != 0) return result;
  if (int result = x_.traverse(visit, arg); result != 0) return result;
  return y_.traverse(visit, arg);
}

void BaseDecisionTree::clear() {
  // Drops the references that `traverse` reports, which breaks cycles through the nodes or the
  // logger. `nodes` becomes a fresh empty list rather than null, so taking its length still works.
  nodes = nb::list();
  logger = nb::object();
  x_.clear();
  y_.clear();
}

}  // namespace pellar::core::algorithms::py
