/*
 * Grows EDA trees and names and lists their segments. For a node to be split, `plan_children`
 * takes the best split, divides the rows and leaves the children's conditions in the node's
 * `Growth`; `child_made` then moves them, child by child, into path links. A link points to its
 * parent's link, so nodes share their common path and a native node's name is composed only when
 * asked for. Once grown, the tree is walked to list its segments, the number of candidates each
 * was chosen among, and how many nodes were large enough to count as tested.
 */
#include "core/algorithms/py/eda_tree.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/eda/eda_split_plan.hpp"
#include "core/algorithms/segment_rules.hpp"
#include "core/algorithms/segment_significance.hpp"

namespace pellar::core::algorithms::py::decisiontree {

namespace {

// The threads that search nodes ahead of the growth.
constexpr std::size_t kSearchThreads = 8;

// The searches run on worker threads, whose freed blocks the C library keeps in arenas of
// their own: growth gives that memory back to the system once per this many nodes made.
constexpr std::size_t kNodesPerRelease = 1024;
// One count per growing thread, so no lock is needed; what is left over carries into the next tree
// grown on that thread.
thread_local std::size_t made_since_release = 0;

void release_now_and_then() {
  if (++made_since_release < kNodesPerRelease) return;
  made_since_release = 0;
#if defined(__GLIBC__)
  // Too costly to run for every node, as it goes through the allocator's free memory; hence the
  // count above.
  malloc_trim(0);
#endif
}

// Being noreturn, it lets the abstract operations below have a return type and no return
// statement.
[[noreturn]] void abstract_operation(const char* name) {
  throw common::NotSupported(std::string(name) + " is abstract in this class");
}

}  // namespace

std::string eda_value_text(nb::handle value) { return nb::cast<std::string>(nb::str(value)); }

// Checks the type first so that a wrong object raises `TypeMismatch`. The reference is good only
// while the Python node is alive.
EdaTreeBase& as_eda(nb::handle node) {
  if (!nb::isinstance<EdaTreeBase>(node)) throw common::TypeMismatch("an EDA tree operation needs an EDA tree node");
  return nb::cast<EdaTreeBase&>(node);
}

// Reads a metric's answer as (distance, p-value); scipy's `ks_2samp` result, for one, unpacks this
// way. Anything but two items throws.
std::pair<double, double> metric_pair(nb::handle answer) {
  nb::tuple pair = common::py::as_tuple(answer);
  if (pair.size() != 2) {
    throw common::InvalidArgument("too many values to unpack (expected 2, got " + std::to_string(pair.size()) + ")");
  }
  return {nb::cast<double>(nb::float_(pair[0])), nb::cast<double>(nb::float_(pair[1]))};
}

bool EdaTreeBase::is_categorical(nb::handle) { abstract_operation("is_categorical"); }
bool EdaTreeBase::is_continuous(nb::handle) { abstract_operation("is_continuous"); }
nb::object EdaTreeBase::score_pair() { abstract_operation("calculate_score"); }
nb::object EdaTreeBase::find_best_split() { abstract_operation("find_best_split"); }

// Returns the score and, as a side effect, stores the p-value in `significance`, so the two come
// from the same call of the metric.
double EdaTreeBase::calculate_score() {
  const auto [value, p] = metric_pair(score_pair());
  significance = p;
  return value;
}

// The cast is unchecked: the parent must itself be an EDA tree. Parent and child then hold the
// same `shared_`.
void EdaTreeBase::inherit(const RecursiveTree& parent) {
  RecursiveTree::inherit(parent);
  shared_ = static_cast<const EdaTreeBase&>(parent).shared_;
}

// Python's garbage collector requires a nonzero status to be passed back at once. A Python
// reference visited here must also be dropped in `clear`, or cycles through it are never freed.
int EdaTreeBase::traverse(visitproc visit, void* arg) const {
  const int status = RecursiveTree::traverse(visit, arg);
  if (status != 0) return status;
  return common::py::visit_all(visit, arg, split_item);
}

// Set to None rather than left null, so that code reading `split_item` afterwards still finds a
// valid object.
void EdaTreeBase::clear() {
  RecursiveTree::clear();
  split_item = nb::none();
}

void EdaTreeBase::build_decision_tree() {
  DeferredSignificances significances;
  {
    // The nodes' split searches run ahead of the growth, on these threads.
    eda::EdaSearchWindow searches(std::min<std::size_t>(common::usable_threads(), kSearchThreads));
    expand_stack(self());
  }
  // Runs once the inner scope has closed the search window, and is skipped if growth throws.
  significances.finish(self());
}

// Starts nothing here, so `child_searches` stays empty and `child_made` hands none over; a derived
// class can fill it.
void EdaTreeBase::start_child_searches(const ChildPlan&, bool) {}

// Copies only when the node's rows are out of order, and then once: the node keeps the copy, so
// the reference lasts as long as that does.
const RowMask& EdaTreeBase::ascending_rows() const {
  if (rows().ascending()) return rows();
  if (!ascending_rows_) ascending_rows_ = std::make_shared<const RowMask>(rows().ascending_copy());
  return *ascending_rows_;
}

std::string EdaTreeBase::simplify_segment_name(const std::string& name) {
  if (!shared_) throw common::InvalidArgument("this tree has no column kinds to simplify names with");
  try {
    return simplify_eda_rule(parse_eda_rule(name, shared_->rule_columns), shared_->rule_columns);
  } catch (const std::invalid_argument& error) {
    throw common::InvalidArgument(error.what());
  } catch (const std::out_of_range& error) {
    // The error must be set before `python_error` is constructed, since that takes over the
    // pending Python exception.
    PyErr_SetString(PyExc_IndexError, error.what());
    throw nb::python_error();
  }
}

ReplacedSearchHooks EdaTreeBase::probe_listing_hooks() const {
  ReplacedSearchHooks hooks;
  hooks.simplify_segment_name = python_overrides(hook::simplify_segment_name);
  return hooks;
}

// A replaced hook gets the name as text. Otherwise the path's conditions are simplified directly,
// with no text to write and parse again; a tree without `shared_` answers its plain name.
std::string EdaTreeBase::simplified_name(const ReplacedSearchHooks& replaced) {
  if (replaced.simplify_segment_name) return simplify_segment_name(name());
  if (!shared_) return name();
  return simplify_eda_rule(path(), shared_->rule_columns);
}

// A link stores only indexes for its column and symbol, so `table` must be the one the tree was
// grown on.
EdaCondition EdaTreeBase::PathLink::condition(const RecursiveTable& table) const {
  return EdaCondition{table.names.at(column), kSymbols[symbol], text, is_text};
}

// Links lead from the node up to the root, so the conditions are collected backwards and then
// reversed. A root gives an empty list.
std::vector<EdaCondition> EdaTreeBase::path() const {
  std::vector<EdaCondition> out;
  for (const PathLink* link = path_end.get(); link != nullptr; link = link->parent.get()) {
    out.push_back(link->condition(table()));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Climbs to the nearest link with a `head`, the stored name of the node above it, then adds
// clauses downwards. With head "h" and clauses c1 and c2 below it, the result is "h" joined with
// c1, then with c2.
std::string EdaTreeBase::name() const {
  if (!composed_name_) return segment_name;
  std::vector<const PathLink*> links;
  for (const PathLink* link = path_end.get(); link != nullptr; link = link->parent.get()) {
    links.push_back(link);
    // Checked after the link is added, because the clause of the link that carries the head
    // belongs to the name too.
    if (link->starts_name()) break;
  }
  std::string out = links.empty() || !links.back()->starts_name() ? std::string() : *links.back()->head;
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    out = join_rule(out, eda::eda_clause((*link)->condition(table())));
  }
  return out;
}

// Children made later start their names from this text; those already made keep the links they
// have.
void EdaTreeBase::rename(std::string text) {
  segment_name = std::move(text);
  composed_name_ = false;
}

// Answers nullopt when the node stays unsplit. The split column and item are stored before
// `stop_split` is asked, so an override can read them, and they stay set even if no split follows.
std::optional<RecursiveTree::ChildPlan> EdaTreeBase::plan_children(bool debug_on) {
  nb::tuple best = common::py::as_tuple(find_best_split());
  if (best.size() != 3) throw common::InvalidArgument("find_best_split must answer (score, column, value)");
  const double split_score = nb::cast<double>(nb::float_(best[0]));
  split_column = best[1];
  split_item = best[2];
  // Only negative infinity means that no split was found; positive infinity is let through.
  if (stop_split() || (std::isinf(split_score) && split_score < 0)) return std::nullopt;
  if (split_column.is_none()) return std::nullopt;
  const auto j = nb::cast<std::size_t>(split_column);
  const RecursiveTable& frame_table = table();
  nb::handle label = frame_table.labels[j];
  const std::string& column_name = frame_table.names[j];
  if (debug_on) {
    root_logger().debug("Best split is for feature " + column_name + " for value " + eda_value_text(split_item) +
                        " with score " + common::float_text(split_score));
  }
  const bool categorical = is_categorical(label);
  if (!categorical && !is_continuous(label)) return std::nullopt;
  const ConvertedFrame& frame = frame_table.columns[j];
  const TreeColumn& column = frame.native.columns[0];
  nb::object encoders = config.contains("encoders") ? nb::object(config["encoders"]) : nb::object();
  nb::object shown = split_item;
  // An encoded column is split on its code but named by its original value: if the encoder turned
  // "red" into 2, rows are compared with 2 and the rule shows "red".
  if (encoders.is_valid() && !encoders.is_none() && nb::len(encoders) > 0 &&
      common::py::truth(encoders.attr("__contains__")(label))) {
    nb::list values;
    values.append(split_item);
    shown = encoders[label].attr("inverse_transform")(values)[nb::int_(0)];
  }
  const std::string text = eda_value_text(shown);
  // Kept beside the text so that the string "1" and the number 1 remain distinct in a condition.
  const bool text_value = nb::isinstance<nb::str>(shown);
  if (!categorical && !column.numeric) throw common::TypeMismatch("continuous column " + column_name + " holds texts");
  // The children's rows are ranges of this node's, split in place: a tree's nodes hold one
  // list of rows, not one per level.
  const double value = categorical ? frame.key_of(0, split_item) : nb::cast<double>(nb::float_(split_item));
  std::pair<RowMask, RowMask> sides = eda::split_in_place(column, rows(), categorical, value);
  // A side without rows would leave the other side repeating the node: no split.
  if (sides.first.count() == 0 || sides.second.count() == 0) {
    if (debug_on) root_logger().debug("No split: one side of the best split holds no row");
    return std::nullopt;
  }
  // The children's names are written out only where they are read at once: in the debug
  // lines, and by the constructor of a class derived in Python.
  const bool written_names = debug_on || nb::detail::nb_inst_python_derived(self().ptr());
  // The conditions are needed even when the names are not written, so the rules are made either
  // way, from an empty name if need be.
  eda::ChildRules rules =
      eda::child_rules(written_names ? name() : std::string(), column_name, categorical, text, text_value);
  ChildPlan plan;
  plan.rows.push_back(std::make_shared<const RowMask>(std::move(sides.first)));
  plan.rows.push_back(std::make_shared<const RowMask>(std::move(sides.second)));
  plan.names = {written_names ? std::move(rules.names[0]) : std::string(),
                written_names ? std::move(rules.names[1]) : std::string()};
  Growth& state = growth();
  // Entry k belongs to `plan.rows[k]`; `child_made` relies on that order.
  state.child_conditions = {std::move(rules.conditions[0]), std::move(rules.conditions[1])};
  state.child_column = static_cast<std::uint32_t>(j);
  // Cleared first so that a search left from an earlier plan cannot reach the new children.
  state.child_searches.clear();
  start_child_searches(plan, debug_on);
  return plan;
}

EdaTreeBase::Growth& EdaTreeBase::growth() {
  if (!growth_) growth_ = std::make_unique<Growth>();
  return *growth_;
}

// Frees the growth state once nothing is left in it, so a finished node keeps only a null pointer.
void EdaTreeBase::settle_growth() {
  if (growth_ && growth_->empty()) growth_.reset();
}

// Expects the children in order, k = 0 and then 1, after `plan_children` has filled the growth
// state, which is released with the last child.
void EdaTreeBase::child_made(nb::handle child, std::size_t k) {
  EdaTreeBase& node = as_eda(child);
  Growth& state = growth();
  if (k < state.child_searches.size() && state.child_searches[k]) {
    node.growth().own_search = std::move(state.child_searches[k]);
  }
  if (k + 1 >= state.child_searches.size()) state.child_searches.clear();
  node.selected_among = chosen_among_on_path(selected_among, splits_compared);
  const bool own_name = nb::detail::nb_inst_python_derived(child.ptr());
  // A node of a class derived in Python was given its name by its constructor; a native one
  // reads it from its path (from this node's name when this one was given its own).
  EdaCondition& condition = state.child_conditions.at(k);
  auto link = std::make_shared<PathLink>();
  link->parent = path_end;
  link->text = std::move(condition.text);
  link->column = state.child_column;
  // Stored as a position in `kSymbols`, which `condition` later indexes, so every operator the
  // child rules use must be in that table.
  link->symbol = static_cast<std::uint8_t>(std::find_if(std::begin(PathLink::kSymbols), std::end(PathLink::kSymbols),
                                                        [&](const char* symbol) { return condition.op == symbol; }) -
                                           std::begin(PathLink::kSymbols));
  link->is_text = condition.is_text;
  // Needed only where this node has a name of its own, from which a composed child name must
  // start. A child named by its constructor gets an empty head, as it does not compose its name.
  if (!composed_name_) link->head = std::make_unique<const std::string>(own_name ? std::string() : segment_name);
  node.path_end = std::move(link);
  if (!own_name) {
    // Swapping with an empty string gives up the storage, which `clear()` would keep.
    std::string().swap(node.segment_name);
    node.composed_name_ = true;
  }
  if (k + 1 >= state.child_conditions.size()) std::vector<EdaCondition>().swap(state.child_conditions);
  // May destroy the growth state, so `state` and `condition` must not be used from here on.
  settle_growth();
  release_now_and_then();
}

nb::dict EdaTreeBase::segments(bool simplify) {
  nb::dict out;
  for_each_segment(self(), simplify, [&](const std::string& key, EdaTreeBase& node) {
    out[nb::str(key.data(), key.size())] = nb::make_tuple(node.listed_mask(), node.score, node.significance);
  });
  return out;
}

// Makes the same walk as `segments`, so the keys match and a repeated key likewise keeps the later
// node.
std::unordered_map<std::string, std::int64_t> EdaTreeBase::segment_selections(bool simplify) {
  std::unordered_map<std::string, std::int64_t> out;
  for_each_segment(self(), simplify,
                   [&](const std::string& key, EdaTreeBase& node) { out[key] = node.selected_among; });
  return out;
}

// Counts the root as well. The summary divides its threshold by this number: 0.05 over 10 tested
// nodes gives a level of 0.005. An explicit stack keeps deep trees from exhausting the call stack.
std::int64_t EdaTreeBase::segments_tested() {
  std::int64_t tested = 0;
  std::vector<nb::object> stack{nb::borrow(self())};
  while (!stack.empty()) {
    nb::object current = std::move(stack.back());
    stack.pop_back();
    EdaTreeBase& node = as_eda(current);
    if (node.number_of_samples >= node.min_samples) ++tested;
    for (nb::handle child : node.children) stack.push_back(nb::borrow(child));
  }
  return tested;
}

nb::object default_eda_metric() { return common::py::cached_module("scipy.stats").attr("ks_2samp"); }

// Compares identity, so a wrapper around `ks_2samp` counts as another metric even if it gives the
// same answers.
bool is_default_eda_metric(nb::handle metric) { return metric.is(default_eda_metric()); }

}  // namespace pellar::core::algorithms::py::decisiontree
