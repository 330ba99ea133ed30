/*
 * Grows a decision tree over Python data, one Python object per node. A root converts x and y once
 * into a table, and its descendants share that table while each holds its own row mask.
 * Construction scores the node and then, if asked, builds: growth is first offered to the native
 * path, and otherwise an explicit stack asks each node for its best split, makes the children and
 * descends. Children come either from the Python class's constructor or from a directly filled
 * native node. The listing methods walk the finished tree and return row masks keyed by segment
 * name.
 */
#include "core/algorithms/py/recursive_tree.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/segment_node.hpp"
#include "core/algorithms/segment_rules.hpp"
#include "core/algorithms/trees/stop_rules.hpp"
#include "core/algorithms/trees/tree_growth.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/py/frame_table.hpp"

namespace pellar::core::algorithms::py::decisiontree {

using namespace nb::literals;

namespace {

using common::float_list_text;
using common::float_text;

constexpr int kDebug = 10;

// The table a parent hands the children it makes through their Python class.
thread_local const std::shared_ptr<const RecursiveTable>* inherited_table = nullptr;

// Publishes a parent's table for the duration of one child construction. The previous pointer is
// restored on exit, also when the constructor throws, so nested constructions unwind correctly.
// Only the address of the shared_ptr is kept, so that pointer must outlive this object.
class InheritedTable {
 public:
  explicit InheritedTable(const std::shared_ptr<const RecursiveTable>& table) : outer_(inherited_table) {
    inherited_table = &table;
  }
  ~InheritedTable() { inherited_table = outer_; }
  InheritedTable(const InheritedTable&) = delete;
  InheritedTable& operator=(const InheritedTable&) = delete;

 private:
  const std::shared_ptr<const RecursiveTable>* outer_;
};

nb::object numpy() { return common::py::cached_module("numpy"); }

std::string items_text(nb::handle items) {
  std::string out = "[";
  bool first = true;
  for (nb::handle item : items) {
    if (!first) out += ", ";
    first = false;
    out += listed_text(item);
  }
  return out + "]";
}

// Accepts truth values, integers and floats without a fraction: 3.0 passes, while 3.5, NaN and
// infinity do not. Encoded categories may arrive as floats, which is why the float case matters.
bool whole_number(nb::handle value) {
  if (PyBool_Check(value.ptr()) || PyLong_Check(value.ptr())) return true;
  if (nb::isinstance(value, numpy().attr("integer"))) return true;
  if (PyFloat_Check(value.ptr()) || nb::isinstance(value, numpy().attr("floating"))) {
    const double number = nb::cast<double>(nb::float_(value));
    return std::isfinite(number) && number == std::floor(number);
  }
  return false;
}

// Follows Python's str.isnumeric, which knows digits but no sign or decimal point: "12" passes,
// "-3" and "1.5" do not.
bool numeric_text(const std::string& text) {
  if (text.empty()) return false;
  return common::py::truth(nb::str(text.data(), text.size()).attr("isnumeric")());
}

}  // namespace

const common::py::Logger& root_logger() {
  static const common::py::Logger logger("");
  return logger;
}

// Returns the position of the first equal label, or -1 when there is none; with duplicate labels
// the later ones are not reachable this way. A comparison that raises in Python is passed on as an
// exception, not taken as unequal.
std::int64_t RecursiveTable::find(nb::handle label) const {
  std::int64_t j = 0;
  for (nb::handle candidate : labels) {
    const int equal = PyObject_RichCompareBool(candidate.ptr(), label.ptr(), Py_EQ);
    if (equal < 0) throw nb::python_error();
    if (equal == 1) return j;
    ++j;
  }
  return -1;
}

// Turns a native key back into the Python value it stands for. For a missing key in an encoded
// column, the first row with a negative code supplies the column's own missing object; a column
// without such a row, or one that is not encoded, yields NaN.
nb::object RecursiveTable::item(std::size_t j, double key) const {
  const ConvertedFrame& frame = columns[j];
  if (!TreeColumn::is_missing(key)) return frame.value_object(0, key);
  const TreeColumn& column = frame.native.columns[0];
  if (column.encoded) {
    for (std::size_t row = 0; row < column.codes.size(); ++row) {
      if (column.codes[row] < 0) return arrays[j][nb::int_(row)];
    }
  }
  return nb::float_(std::numeric_limits<double>::quiet_NaN());
}

nb::object RecursiveTable::column_at(std::size_t j, std::span<const std::int64_t> positions) const {
  return arrays[j][int64_array(positions)];
}

nb::object RecursiveTable::y_at(std::span<const std::int64_t> positions) const {
  return y_array[int64_array(positions)];
}

// Indexing y itself keeps the caller's type, for example a pandas Series with its index. A y that
// cannot take a boolean mask, such as a list, is answered from the flattened array.
nb::object RecursiveTable::y_masked(nb::handle mask) const {
  return y_takes_masks ? nb::object(y[mask]) : nb::object(y_array[mask]);
}

void RecursiveTable::release_orders() const {
  for (const ConvertedFrame& column : columns) column.native.columns.release_orders();
  y_values.native.columns.release_orders();
}

thread_local RecursiveTableScope* active_scope = nullptr;

// Scopes nest: the innermost one collects the tables converted while it is active, and its
// destructor makes the outer one active again. Both the scope and the inherited table are per
// thread.
RecursiveTableScope::RecursiveTableScope() : outer_(active_scope) { active_scope = this; }

RecursiveTableScope::~RecursiveTableScope() { active_scope = outer_; }

namespace {

std::shared_ptr<const RecursiveTable> convert_table(nb::handle x, nb::handle y);

}  // namespace

// Finds a table in order of cost: the one a parent is handing down, then one already converted in
// the active scope, then a new conversion. Matching is by object identity, not by content, so x
// changed in place inside a scope still gets its earlier conversion. A table holds references to
// its x and y, so a cached identity cannot be reused by another object.
std::shared_ptr<const RecursiveTable> recursive_table(nb::handle x, nb::handle y) {
  if (inherited_table != nullptr && (*inherited_table)->x.is(x) && (*inherited_table)->y.is(y)) {
    return *inherited_table;
  }
  if (active_scope == nullptr) return convert_table(x, y);
  for (const auto& table : active_scope->tables_) {
    if (table->x.is(x) && table->y.is(y)) return table;
  }
  active_scope->tables_.push_back(convert_table(x, y));
  return active_scope->tables_.back();
}

namespace {

std::shared_ptr<const RecursiveTable> convert_table(nb::handle x, nb::handle y) {
  if (x.is_none() || y.is_none()) throw nb::type_error("a decision tree needs both x and y");
  auto table = std::make_shared<RecursiveTable>();
  table->x = nb::borrow(x);
  table->y = nb::borrow(y);
  // Anything with iloc and columns is read as a frame, keeping its labels; other input becomes a
  // two-dimensional array whose labels are the positions 0, 1, 2 and so on.
  const bool frame = nb::hasattr(x, "iloc") && nb::hasattr(x, "columns");
  nb::object matrix = frame ? nb::object() : nb::object(numpy().attr("asarray")(x));
  if (frame) {
    for (nb::handle label : x.attr("columns")) table->labels.append(label);
  } else {
    if (nb::cast<int>(matrix.attr("ndim")) != 2) throw common::InvalidArgument("x must be two-dimensional");
    const auto count = nb::cast<std::int64_t>(matrix.attr("shape")[1]);
    for (std::int64_t j = 0; j < count; ++j) table->labels.append(nb::int_(j));
  }
  table->rows = static_cast<std::int64_t>(nb::len(x));
  std::size_t j = 0;
  for (nb::handle label : table->labels) {
    table->names.push_back(plain_text(label));
    // Columns are fetched by position, not by label, so two columns with the same label are each
    // converted from their own values.
    nb::object values = frame ? datasets::py::series_values(
                                    x.attr("iloc")[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)])
                              : nb::object(matrix[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), j)]);
    table->arrays.push_back(values);
    table->columns.push_back(convert_values(values));
    ++j;
  }
  nb::object y_array =
      nb::hasattr(y, "to_numpy") ? nb::object(y.attr("to_numpy")()) : nb::object(numpy().attr("asarray")(y));
  // Flattening lets a single-column y of shape (5, 1) serve five rows. A y of shape (5, 2) becomes
  // ten values and fails the length check below.
  table->y_array = y_array.attr("reshape")(-1);
  if (static_cast<std::int64_t>(nb::len(table->y_array)) != table->rows) {
    throw common::InvalidArgument("y must hold one value per row of x");
  }
  table->y_values = convert_values(table->y_array);
  table->y_takes_masks = nb::isinstance(y, numpy().attr("ndarray")) || nb::hasattr(y, "iloc");
  return table;
}

}  // namespace

// Writes a split value as it should read in a segment name. When the encoders mapping has an entry
// for the column and the value is whole, the code is decoded first: 3.0 becomes 3 and is sent
// through inverse_transform as a one-element list. A threshold such as 3.5 is no code and keeps
// its own text.
std::string split_value_text(nb::handle encoders, nb::handle label, nb::handle value, bool quote) {
  std::string text = plain_text(value);
  if (encoders.is_valid() && !encoders.is_none() &&
      nb::isinstance(encoders, common::py::cached_module("collections.abc").attr("Mapping")) && nb::len(encoders) > 0 &&
      common::py::truth(encoders.attr("__contains__")(label)) && whole_number(value)) {
    nb::list codes;
    codes.append(nb::int_(value));
    text = plain_text(encoders[label].attr("inverse_transform")(codes)[nb::int_(0)]);
  }
  // A truth value is written bare (`senior` == False): quoted, it would be the text "False",
  // which no row of a truth column holds.
  const bool truth = PyBool_Check(value.ptr()) || nb::isinstance(value, numpy().attr("bool_"));
  if (quote && !truth && !numeric_text(text)) return core::datasets::quote_text(text);
  return text;
}

// The reference points into the Python object, so the caller must keep that object alive while
// using it.
RecursiveTree& as_recursive(nb::handle node) {
  if (!nb::isinstance<RecursiveTree>(node)) throw common::TypeMismatch("a tree operation needs a tree node");
  return nb::cast<RecursiveTree&>(node);
}

void RecursiveTree::construct(nb::handle self, nb::handle x, nb::handle y, nb::handle mask, std::int64_t depth_,
                              std::int64_t min_samples_, std::int64_t max_depth_, bool build, std::string name,
                              nb::dict settings) {
  // Stored without taking a reference: the node lives inside this Python object, and an owned
  // reference would keep it alive forever.
  self_ = self.ptr();
  table_ = recursive_table(x, y);
  depth = depth_;
  resolve_settings(std::move(settings));
  // An empty mask means the same as None: the node covers every row.
  if (mask.is_none() || nb::len(mask) == 0) {
    rows_ = std::make_shared<const RowMask>(RowMask::all(table_->rows));
  } else {
    if (static_cast<std::int64_t>(nb::len(mask)) != table_->rows) {
      throw common::InvalidArgument("a mask holds one entry per row of x");
    }
    rows_ = std::make_shared<const RowMask>(mask_from_object(mask));
  }
  children = nb::list();
  score = std::numeric_limits<double>::quiet_NaN();
  split_column = nb::none();
  split_items = nb::list();
  depth = depth_;
  min_samples = min_samples_;
  max_depth = max_depth_;
  number_of_samples = rows_->count();
  number_of_features = static_cast<std::int64_t>(table_->names.size());
  segment_name = std::move(name);
  // The two scoring hooks may run Python overrides, so they come after rows, limits, counts and
  // the name are set. The measure is prepared before the score is calculated; until then score is
  // NaN.
  initialize_score_measure();
  score = calculate_score();
  // Children made during growth pass build as false and stop here, scored but not expanded; the
  // growing stack decides whether to go deeper.
  if (!build) return;
  if (root_logger().enabled_for(kDebug)) {
    if (segment_name.empty()) {
      root_logger().debug("Expanding root with " + std::to_string(number_of_samples) +
                          " samples and score = " + float_text(score));
    } else {
      root_logger().debug("Expanding node for " + segment_name + " with " + std::to_string(number_of_samples) +
                          " samples and score = " + float_text(score));
    }
  }
  build_decision_tree();
}

void RecursiveTree::inherit(const RecursiveTree& parent) {
  config = nb::dict(parent.config);
  min_samples = parent.min_samples;
  max_depth = parent.max_depth;
}

// For a Python-derived class the child is made by calling that class, so its constructor and
// overrides take effect. Otherwise a native node is filled directly and scored here, in the same
// order as in construct.
nb::object RecursiveTree::make_child(std::shared_ptr<const RowMask> rows, std::string name) {
  if (nb::detail::nb_inst_python_derived(self_)) {
    nb::dict arguments(config);
    add_child_arguments(arguments);
    arguments["mask"] = bool_array(*rows);
    arguments["depth"] = depth + 1;
    arguments["min_samples"] = min_samples;
    arguments["max_depth"] = max_depth;
    arguments["build"] = false;
    arguments["segment_name"] = nb::str(name.data(), name.size());
    // The same x and y objects are passed below, so the child's constructor finds this table by
    // identity and skips the conversion.
    InheritedTable scope(table_);
    PyObject* made = PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(self_)),
                                   nb::make_tuple(table_->x, table_->y).ptr(), arguments.ptr());
    // A null result means a Python exception is already set; this raises it in C++.
    if (made == nullptr) throw nb::python_error();
    return nb::steal(made);
  }
  nb::object child = native_child(std::move(rows), std::move(name));
  RecursiveTree& node = as_recursive(child);
  node.initialize_score_measure();
  node.score = node.calculate_score();
  return child;
}

// Fills in what the constructor would set, but runs no scoring hook: score stays NaN until the
// caller assigns it. The table is shared, not converted again.
nb::object RecursiveTree::native_child(std::shared_ptr<const RowMask> rows, std::string name) const {
  nb::object child = new_node();
  RecursiveTree& node = as_recursive(child);
  node.self_ = child.ptr();
  node.table_ = table_;
  node.inherit(*this);
  node.rows_ = std::move(rows);
  node.depth = depth + 1;
  // Counted through the node, because the rows argument has been moved from by now.
  node.number_of_samples = node.rows_->count();
  node.number_of_features = number_of_features;
  node.segment_name = std::move(name);
  node.score = std::numeric_limits<double>::quiet_NaN();
  return child;
}

// For a child whose score is already known: the value is stored as given, and neither
// initialize_score_measure nor calculate_score runs.
nb::object RecursiveTree::adopt_child(std::shared_ptr<const RowMask> rows, std::string name, double child_score) {
  nb::object child = native_child(std::move(rows), std::move(name));
  as_recursive(child).score = child_score;
  return child;
}

// Computes the children's masks and appends their names in matching order, since the caller pairs
// them by index. A continuous split uses the first item as threshold and names "<=" before ">"; a
// categorical split names one "==" child per item, with that item's key at the same index.
std::vector<std::shared_ptr<const RowMask>> RecursiveTree::split_children(std::size_t j, bool categorical,
                                                                          const std::vector<nb::object>& items,
                                                                          std::vector<std::string>& names) const {
  const ConvertedFrame& frame = table_->columns[j];
  const TreeColumn& column = frame.native.columns[0];
  nb::object encoders = config.contains("encoders") ? nb::object(config["encoders"]) : nb::object();
  nb::handle label = table_->labels[j];
  const std::string& column_name = table_->names[j];
  std::vector<double> keys;
  if (!categorical) {
    // A threshold needs an order on numbers, so a text column is refused here before the item is
    // converted to a double.
    if (!column.numeric) throw common::TypeMismatch("continuous column " + column_name + " holds texts");
    keys.push_back(nb::cast<double>(nb::float_(items.front())));
    const std::string text = split_value_text(encoders, label, items.front(), false);
    names.push_back(child_segment_name(segment_name, column_name, "<=", text));
    names.push_back(child_segment_name(segment_name, column_name, ">", text));
  } else {
    for (const nb::object& item : items) {
      keys.push_back(frame.key_of(0, item));
      names.push_back(
          child_segment_name(segment_name, column_name, "==", split_value_text(encoders, label, item, true)));
    }
  }
  return algorithms::split_children(column, *rows_, categorical, keys);
}

double RecursiveTree::calculate_score() { return std::numeric_limits<double>::quiet_NaN(); }

// The default finds nothing: without a column, plan_children ends the branch whatever the score.
nb::object RecursiveTree::find_best_split() {
  return nb::make_tuple(nb::float_(-std::numeric_limits<double>::infinity()), nb::none(), nb::list());
}

nb::object RecursiveTree::new_node() const {
  throw common::NotSupported("this tree makes its children through its Python class");
}

bool RecursiveTree::is_valid_segment() { return isleaf(); }
// The limit itself is still large enough: with min_samples of 100, a node of 99 rows is a leaf and
// one of 100 is not.
bool RecursiveTree::isleaf() { return number_of_samples < min_samples; }

bool RecursiveTree::stop_split() {
  return trees::recursive_stops(min_samples, max_depth, number_of_samples, depth, score);
}

// When the native path reports that it grew the tree, nothing remains to be done; otherwise the
// nodes are expanded one at a time through their hooks.
void RecursiveTree::build_decision_tree() {
  if (grow_natively()) return;
  expand_stack(nb::handle(self_));
}

// Asks for the best split and turns it into child masks and names, or answers nothing when the
// node stays a leaf. The chosen column and items are stored before the stop checks, so stop_split
// overrides can read them, and a node without children may still carry a split.
std::optional<RecursiveTree::ChildPlan> RecursiveTree::plan_children(bool debug_on) {
  nb::tuple best = common::py::as_tuple(find_best_split());
  if (best.size() != 3) throw common::InvalidArgument("find_best_split must answer (score, column, items)");
  const double split_score = nb::cast<double>(nb::float_(best[0]));
  split_column = best[1];
  split_items = common::py::as_list(best[2]);
  if (debug_on) {
    const std::string feature =
        split_column.is_none() ? std::string("None") : plain_text(table_->labels[nb::cast<std::size_t>(split_column)]);
    root_logger().debug("Best split is for feature " + feature + " for values " + items_text(split_items) +
                        " with score " + float_text(split_score));
  }
  // A score of exactly 0.0 ends the branch even if stop_split would let it go on.
  if (stop_split() || split_score == 0.0) return std::nullopt;
  if (split_column.is_none() || nb::len(split_items) == 0) return std::nullopt;
  std::vector<nb::object> items;
  for (nb::handle item : split_items) items.push_back(nb::borrow(item));
  ChildPlan plan;
  // The number of items selects the kind of split: one item is a continuous threshold, two or more
  // are categories. So [4.5] gives a "<=" and a ">" child, while ["a", "b", "c"] gives three "=="
  // children.
  plan.rows = split_children(nb::cast<std::size_t>(split_column), items.size() != 1, items, plan.names);
  if (plan.rows.empty()) {
    if (debug_on) root_logger().debug("No split: one child would hold every row");
    return std::nullopt;
  }
  return plan;
}

void RecursiveTree::expand_stack(nb::handle root) {
  // Node ids are positions in `nodes`, in the order the nodes are made: each child just
  // before its own subtree grows, as its constructor would grow it. Every node is of the
  // root's class, so whether that class grows its nodes itself is asked once.
  const bool debug_on = root_logger().enabled_for(kDebug);
  const bool own_growth = as_recursive(root).python_overrides("build_decision_tree");
  // Holds a reference to each node until growth ends, which keeps the RecursiveTree references
  // taken below valid. They point into the Python objects, so they also survive the vector
  // reallocating.
  std::vector<nb::object> nodes{nb::borrow(root)};
  std::vector<bool> grows{true};
  std::unordered_map<std::size_t, ChildPlan> plans;
  const auto split = [&](std::size_t id) -> std::size_t {
    RecursiveTree& node = as_recursive(nodes[id]);
    node.children = nb::list();
    if (!node.expandable()) return 0;
    std::optional<ChildPlan> plan = node.plan_children(debug_on);
    if (!plan) return 0;
    const std::size_t count = plan->rows.size();
    plans[id] = std::move(*plan);
    return count;
  };
  const auto make_child = [&](std::size_t id, std::size_t k) -> std::optional<std::size_t> {
    auto planned = plans.find(id);
    std::shared_ptr<const RowMask> rows = std::move(planned->second.rows[k]);
    std::string name = std::move(planned->second.names[k]);
    // The plan is dropped with its last child, after that child's rows and name have been moved
    // out; planned must not be used past this point.
    if (k + 1 == planned->second.rows.size()) plans.erase(planned);
    RecursiveTree& parent = as_recursive(nodes[id]);
    if (debug_on) root_logger().debug("Creating split " + name);
    // Must come before rows is moved into the child. This entry and the push to nodes below keep
    // both vectors aligned by node id. A child under the minimum is still attached to its parent
    // but not expanded: with min_samples of 100, one of 60 rows stays a leaf.
    grows.push_back(rows->count() >= parent.min_samples);
    nb::object child = parent.make_child(std::move(rows), std::move(name));
    parent.child_made(child, k);
    parent.children.append(child);
    nodes.push_back(std::move(child));
    return nodes.size() - 1;
  };
  const auto descend = [&](std::size_t id) {
    if (!grows[id]) return false;
    RecursiveTree& node = as_recursive(nodes[id]);
    if (debug_on) {
      root_logger().debug("Expanding node for " + node.name() + " with " + std::to_string(node.number_of_samples) +
                          " samples and score = " + float_text(node.score));
    }
    // A subclass that grows its nodes itself is left to it.
    if (!own_growth) return true;
    // The override grows the whole subtree under this node, so false is returned to keep the stack
    // from expanding it a second time.
    nodes[id].attr("build_decision_tree")();
    return false;
  };
  trees::grow_depth_first(0, trees::ChildCreation::kBeforeSubtree, split, make_child, descend);
}

// Which nodes count as segments is left to is_valid_segment, which a subclass may replace; the
// walk stops at the first node on each path that qualifies.
nb::dict RecursiveTree::get_segments() {
  return listed_segments([](RecursiveTree& node) { return node.is_valid_segment(); });
}

// Lists the nodes without children, so a tree that never split yields its root alone.
nb::dict RecursiveTree::get_all_segments() {
  return listed_segments([](RecursiveTree& node) { return nb::len(node.children) == 0; });
}

// Walks depth first and visits the nodes the predicate accepts. An accepted node hides its
// descendants, as the walk does not go below it. The key pointer is valid only during the visit
// call, so a visitor that keeps it must copy the text.
void RecursiveTree::visit_listed(const std::function<bool(RecursiveTree&)>& listed,
                                 const std::function<void(const char* key, RecursiveTree& node)>& visit) {
  std::vector<nb::object> stack{nb::borrow(self())};
  while (!stack.empty()) {
    nb::object current = std::move(stack.back());
    stack.pop_back();
    RecursiveTree& node = as_recursive(current);
    if (listed(node)) {
      const std::string key = node.name();
      // The root of a whole tree has an empty name, so it is listed under "all".
      visit(key.empty() ? "all" : key.c_str(), node);
      continue;
    }
    // Pushed from last to first so that they are popped in order: children 0, 1, 2 go on as 2, 1,
    // 0 and child 0 is visited next.
    for (std::size_t k = nb::len(node.children); k-- > 0;) stack.push_back(node.children[k]);
  }
}

// Nodes sharing a name share a key, and the one visited last wins. The stored arrays are the
// nodes' own cached masks, so writing to one changes what mask() returns later.
nb::dict RecursiveTree::listed_segments(const std::function<bool(RecursiveTree&)>& listed) {
  nb::dict out;
  visit_listed(listed, [&out](const char* key, RecursiveTree& node) { out[key] = node.mask(); });
  return out;
}

// Built on first use and then kept, so repeated calls return the same array object.
nb::object RecursiveTree::mask() {
  if (!mask_.is_valid()) mask_ = bool_array(*rows_);
  return mask_;
}

// Uses the cached array if there is one but does not store a new one, so listing a large tree this
// way adds no lasting array per node.
nb::object RecursiveTree::listed_mask() const { return mask_.is_valid() ? mask_ : bool_array(*rows_); }

// Selects from the caller's own x, not from the converted columns, so a frame gives back a frame.
// The selection is cached like the mask.
nb::object RecursiveTree::x_mask() {
  if (!x_mask_.is_valid()) x_mask_ = table_->x[mask()];
  return x_mask_;
}

nb::object RecursiveTree::y_mask() {
  if (!y_mask_.is_valid()) y_mask_ = table_->y_masked(mask());
  return y_mask_;
}

// Reports the Python objects this node owns to the cyclic garbage collector. A new field holding a
// Python object that could lead back to the node belongs both here and in clear.
int RecursiveTree::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, children, split_column, split_items, config, mask_, x_mask_, y_mask_);
}

// Breaks reference cycles. The containers become empty ones rather than null, so taking their
// length still works, and an invalid mask object reads as not built yet.
void RecursiveTree::clear() {
  children = nb::list();
  split_column = nb::none();
  split_items = nb::list();
  config = nb::dict();
  mask_ = nb::object();
  x_mask_ = nb::object();
  y_mask_ = nb::object();
}

}  // namespace pellar::core::algorithms::py::decisiontree
