/*
 * Grows a binary tree of segments over a dataset and lists its nodes as segment summaries or as
 * DOT. A growth makes and scores the root, then expands nodes either depth first or a level at a
 * time; both roads get a node's children from `split_children`, which searches the best split and
 * turns it into two complementary conditions. Nodes refer to each other by their places in
 * `nodes`, so whatever reorders that list must renumber the links too. While a growth runs,
 * `growth_` holds the answers it asks only once. The scoring operations raise here and come from
 * derived trees.
 */
#include "core/algorithms/py/dataset_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <nanobind/ndarray.h>

#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/uuid.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/py/segment_types.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/py/tree_listing.hpp"
#include "core/algorithms/trees/tree_growth.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/algorithms/py/dataset_sweep_job.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

// --- the base tree

DatasetDecisionTree::DatasetDecisionTree(nb::handle x_, nb::handle y_, std::int64_t min_samples_,
                                         std::int64_t max_depth_, bool disjoint_mask_, nb::handle dataset_segment_,
                                         SplitMode mode)
    : x(nb::borrow(x_)),
      y(nb::borrow(y_)),
      min_samples(min_samples_),
      max_depth(max_depth_),
      disjoint_mask(disjoint_mask_),
      dataset_segment(nb::borrow(dataset_segment_)),
      continuous_split_mode(mode) {
  using datasets::DatasetSegment;
  using datasets::py::segment_object;
  // Segments are matched by object identity, so a value that merely looks like a segment, such as
  // its name as text, ends in the ValueError below.
  const char* property = nullptr;
  if (dataset_segment.is(segment_object(DatasetSegment::ALL))) {
    property = "number_of_samples";
  } else if (dataset_segment.is(segment_object(DatasetSegment::VALIDATION))) {
    property = "number_of_validation_samples";
  } else if (dataset_segment.is(segment_object(DatasetSegment::TRAINING))) {
    property = "number_of_training_samples";
  } else if (dataset_segment.is(segment_object(DatasetSegment::TESTING))) {
    property = "number_of_testing_samples";
  } else {
    throw nb::value_error(("Unknown segment " + utf8_of(dataset_segment)).c_str());
  }
  // Read once at construction: a dataset whose count changes later leaves this number as it was.
  number_of_samples = nb::cast<std::int64_t>(x.attr(property));
}

void DatasetDecisionTree::attach(nb::handle self) { attach_logger(self); }

bool DatasetDecisionTree::is_split_feature(const std::string&) { return true; }
// `build_decision_tree` calls this for the root of a growth it runs, so a tree that does not
// replace it raises TypeError before any split is searched.
nb::object DatasetDecisionTree::calculate_score(nb::handle) { throw nb::type_error("calculate_score is abstract"); }
// Strictly greater: with scores 0.4 and 0.4 the answer is false, so a tie does not count as an
// improvement. The two splits are passed for replacements that need more than the scores; this
// default ignores them.
bool DatasetDecisionTree::better_split_score(nb::handle score1, nb::handle score2, nb::handle, nb::handle) {
  return nb::borrow(score1) > nb::borrow(score2);
}
nb::object DatasetDecisionTree::score_split_categorical(nb::handle, nb::handle, const std::string&) {
  throw nb::type_error("score_split_categorical is abstract");
}
nb::object DatasetDecisionTree::score_split_continuous(nb::handle, nb::handle, const std::string&) {
  throw nb::type_error("score_split_continuous is abstract");
}
// The bound is inclusive: with `min_samples` 50, a node of 50 rows stays a leaf and one of 51 is
// searched.
bool DatasetDecisionTree::stop_split(nb::handle node) { return as_dataset_node(node).number_of_samples <= min_samples; }
std::string DatasetDecisionTree::get_real_name(const std::string&, nb::handle value) { return plain_text(value); }
// Makes `get_segments` list the leaves only; a replacement may let inner nodes in as well.
bool DatasetDecisionTree::is_node_segment_valid(nb::handle node) { return as_dataset_node(node).isleaf(); }
std::string DatasetDecisionTree::simplify_segment_name(const std::string& segment_name) { return segment_name; }
std::string DatasetDecisionTree::get_title() { return "Abstract Decision Tree"; }
bool DatasetDecisionTree::exceeds_threshold(nb::handle) { return true; }
bool DatasetDecisionTree::sweeps(nb::handle) { return false; }
std::unique_ptr<SweepJob> DatasetDecisionTree::prepare_sweep(nb::handle, const std::string&, bool,
                                                             const std::vector<nb::object>&) {
  return nullptr;
}
std::unique_ptr<SweepJob> DatasetDecisionTree::prepare_finding_sweep(nb::handle, const std::string&,
                                                                     const std::vector<double>&) {
  return nullptr;
}

// The child's condition is the parent's joined with the new clause, and it is put to the whole of
// `x`. A node therefore selects its rows by its own text, without its ancestors being consulted.
nb::object DatasetDecisionTree::create_split_node(nb::handle node_handle, nb::handle split_value,
                                                  const std::string& split_symbol, const std::string& column_name) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  // The display name goes into the segment name only; the condition is built from the raw split
  // value, so a replaced `get_real_name` cannot change which rows are selected.
  const std::string display = get_real_name(column_name, split_value);
  const std::string condition = join_rule(node.x_mask, condition_clause(column_name, split_symbol, split_value));
  const std::string name = child_segment_name(node.segment_name, column_name, split_symbol, display);
  if (debug_enabled()) debug("Creating split " + name);
  // With `disjoint_mask`, `y` is a dataset of its own and is cut by the same condition text as
  // `x`; otherwise the node carries no mask for it.
  nb::object y_mask = disjoint_mask ? nb::object(text_object(condition)) : nb::none();
  return make_dataset_node(x, condition, y, y_mask, node.depth + 1, name, dataset_segment, known_rows_of(condition));
}

ReplacedSearchHooks DatasetDecisionTree::probe_search_hooks() const {
  ReplacedSearchHooks hooks;
  hooks.score_split_categorical = python_overrides(hook::score_split_categorical);
  hooks.score_split_continuous = python_overrides(hook::score_split_continuous);
  return hooks;
}

ReplacedSearchHooks DatasetDecisionTree::replaced_search_hooks() const {
  // Within a growth the stored answer is read, so all its nodes are searched under the same hooks;
  // outside one the class is probed at each call.
  return growth_ ? growth_->hooks : probe_search_hooks();
}

// Answers are looked up by question and by the identity of both objects, not by equality. The
// stored entries own references to those objects, which keeps an address from being reused by
// another object while the growth still compares against it.
bool DatasetDecisionTree::asked_once(GrowthQuestion question, nb::handle about, nb::handle also,
                                     const std::function<bool()>& ask) {
  if (!growth_) return ask();
  // A null handle is turned into None both when stored and when compared, so the two ways of
  // saying "no object" find the same answer.
  const auto subject = [](nb::handle object) { return object.is_valid() ? object : nb::handle(Py_None); };
  for (const GrowthProbes::Answer& known : growth_->answers) {
    if (known.question == question && known.about.is(subject(about)) && known.also.is(subject(also))) {
      return known.answer;
    }
  }
  // Asked before anything is recorded: if `ask` throws, no entry is left behind and the next call
  // asks again.
  const bool answer = ask();
  growth_->answers.push_back({question, nb::borrow(subject(about)), nb::borrow(subject(also)), answer});
  return answer;
}

std::optional<calculation_handlers::py::DoubleSample> DatasetDecisionTree::sample_of(nb::handle dataset,
                                                                                     const std::string& feature,
                                                                                     bool floats_only) {
  const bool reads_table = asked_once(GrowthQuestion::kColumnAccessors, dataset, nb::none(),
                                      [&] { return keeps_column_accessors(dataset); });
  return feature_sample(dataset, dataset_segment, feature, floats_only, reads_table);
}

// The flag is reset as it is read, so a growth made beside other trees is kept for one call only;
// the call after that grows the tree afresh.
void DatasetDecisionTree::build_decision_tree() {
  // A tree its step grew beside its other trees keeps that growth.
  if (std::exchange(grown_beside_, false)) return;
  // Which search hooks the class replaces is asked once per growth, and the search of every
  // node reads that answer: a hook replaced while the tree grows is first seen by the next
  // growth. (The trampoline keeps what it first found for an instance, so a class attribute
  // set after that is only seen by trees made afterwards.)
  // The datasets' classes and the handler registry are asked likewise, once per growth
  // (`asked_once`).
  GrowthHooksScope hooks_scope(growth_, GrowthProbes{probe_search_hooks(), {}});
  // The root is scored here because no split produced it: other nodes receive their scores from
  // the side scores of their parent's split.
  nb::object root = start_growth();
  as_dataset_node(root).score = calculate_score(root);
  if (grows_levels(root)) {
    grow_levels();
    return;
  }
  // An empty pair, two null objects, tells the growth that the node stays a leaf.
  grow_node_list(nodes, &as_dataset_node, [&](const nb::object& current) -> std::pair<nb::object, nb::object> {
    if (stop_split(current)) return {};
    return split_children(current);
  });
}

nb::object DatasetDecisionTree::start_growth() {
  nodes = nb::list();
  // Plans are keyed by condition text, which a new growth can produce again, so those left by an
  // earlier growth must go before the first search.
  planned_siblings_.clear();
  nb::object root = make_dataset_node(x, "", disjoint_mask ? nb::handle(y) : nb::handle(Py_None), nb::none(), 0, "",
                                      dataset_segment, nb::none());
  nodes.append(root);
  return root;
}

// Returns two null objects when the node does not split. Otherwise the left child takes the rows
// that match the split and the right child the others, and either may be None if
// `create_split_node` declines to make it.
std::pair<nb::object, nb::object> DatasetDecisionTree::split_children(const nb::object& current) {
  DatasetTreeNode& node = as_dataset_node(current);
  const bool debug_on = debug_enabled();
  if (debug_on) {
    debug("Expanding node " + (node.segment_name.empty() ? std::string("root") : node.segment_name) + " with " +
          std::to_string(node.number_of_samples) + " samples and score = " + shown(node.score));
  }
  nb::object best = find_best_split(current);
  if (best.is_none()) return {};
  // Of the six fields, those used here are the feature (2), the split value (3), the score (4) and
  // the side scores (5), the left side's first.
  std::vector<nb::object> parts = fields(best, 6, "a best split has six fields");
  const std::string feature = nb::cast<std::string>(parts[2]);
  nb::tuple side_scores = pair_of(parts[5], "the side scores of a split are a pair");
  if (debug_on) {
    debug("Best split is for feature " + feature + " for value " + shown(parts[3]) + " with score " + shown(parts[4]));
  }
  const FeatureSplit split = feature_split(text_object(feature));
  if (split == FeatureSplit::kNone) return {};
  const bool categorical = split == FeatureSplit::kCategories;
  // A threshold split of `age` at 30 gives `age <= 30` on the left and `age > 30` on the right; a
  // category split uses `==` and `!=`. The order must agree with that of the side scores, or the
  // children would swap scores.
  nb::object left = create_split_node(current, parts[3], categorical ? "==" : "<=", feature);
  if (!left.is_none()) as_dataset_node(left).score = side_scores[0];
  nb::object right = create_split_node(current, parts[3], categorical ? "!=" : ">", feature);
  if (!right.is_none()) as_dataset_node(right).score = side_scores[1];
  return {left, right};
}

bool DatasetDecisionTree::grows_levels(nb::handle root) {
  // Debug lines are written as nodes are expanded, so with debugging on the depth-first road is
  // kept and the lines stay in its order. `answers_ahead` comes last, so it is asked only when the
  // other tests pass.
  if (!plans_levels() || debug_enabled() || !answers_siblings_ahead() || !answers_ahead(root)) return false;
  // Every hook of the growth the tree's own: none of them sees the order the nodes are taken in.
  for (const char* name : {hook::stop_split, hook::find_best_split, hook::create_split_node, hook::calculate_score,
                           hook::is_split_feature, hook::better_split_score}) {
    if (python_overrides(name)) return false;
  }
  return true;
}

void DatasetDecisionTree::grow_levels() {
  // Each level's nodes that split are searched in their order, those planned together asked
  // together; the children make the next level. The node list is then put in the order the
  // depth-first growth lists the same nodes.
  struct LevelScope {
    // Empties `level_` on every way out, an exception included, so a later search does not take
    // the nodes of an abandoned level for its own.
    std::vector<nb::object>& level;
    ~LevelScope() { level.clear(); }
  } scope{level_};
  LevelGrowth growth;
  // The root pairs with the initial `ids` of {0}; from here on `level` and `ids` must stay the
  // same length and in the same order.
  growth.level = {node_at(nodes, 0)};
  while (take_level(growth)) split_level(growth);
  list_depth_first();
}

// Keeps `level_` and `searched` in step, the second giving each node's place in `nodes`. If the
// level holds places 3, 4 and 5 and node 4 stops, `searched` becomes {3, 5} and `level_` holds
// those two nodes.
bool DatasetDecisionTree::take_level(LevelGrowth& growth) {
  level_.clear();
  growth.searched.clear();
  for (std::size_t i = 0; i < growth.level.size(); ++i) {
    if (stop_split(growth.level[i])) continue;
    level_.push_back(std::move(growth.level[i]));
    growth.searched.push_back(growth.ids[i]);
  }
  // The nodes that split were moved out and left null entries, so the level is emptied before
  // `split_level` fills it with children.
  growth.level.clear();
  growth.ids.clear();
  return !level_.empty();
}

// Leaves are gathered with their places in the current list, then `take_level` drops those that
// still stop.
bool DatasetDecisionTree::take_leaves(LevelGrowth& growth) {
  growth.level.clear();
  growth.ids.clear();
  const std::size_t count = nb::len(nodes);
  for (std::size_t id = 0; id < count; ++id) {
    nb::object node_handle = node_at(nodes, static_cast<std::int64_t>(id));
    if (!as_dataset_node(node_handle).isleaf()) continue;
    growth.level.push_back(std::move(node_handle));
    growth.ids.push_back(id);
  }
  return take_level(growth);
}

void DatasetDecisionTree::split_level(LevelGrowth& growth) {
  for (std::size_t i = 0; i < level_.size(); ++i) {
    auto [left, right] = split_children(level_[i]);
    for (nb::object* child : {&left, &right}) {
      // A null child means no split was found; None means the hook made no node for that side. The
      // other side is still added.
      if (!child->is_valid() || child->is_none()) continue;
      // The length before the append is the place the child is about to take, so it has to be read
      // first.
      const std::size_t index = nb::len(nodes);
      as_dataset_node(*child).parent_index = static_cast<std::int64_t>(growth.searched[i]);
      as_dataset_node(level_[i]).child_indices.append(index);
      nodes.append(*child);
      growth.level.push_back(std::move(*child));
      growth.ids.push_back(index);
    }
  }
  // Cleared only after the whole loop, since the search of one node may plan the nodes of `level_`
  // that come after it.
  level_.clear();
}

// Renumbers every link through `position`, which maps an old place to its new one. If nodes 3 and
// 4 are children of 1 and the order is 0, 1, 3, 4, 2, then `position` is {0, 1, 4, 2, 3}: the
// root's children {1, 2} become {1, 4}, and node 1's {3, 4} become {2, 3}.
void DatasetDecisionTree::list_depth_first() {
  const std::size_t count = nb::len(nodes);
  std::vector<std::vector<std::size_t>> children(count);
  for (std::size_t id = 0; id < count; ++id) {
    for (nb::handle child : as_dataset_node(node_at(nodes, static_cast<std::int64_t>(id))).child_indices)
      children[id].push_back(nb::cast<std::size_t>(child));
  }
  const std::vector<std::size_t> order = trees::depth_first_listing(children);
  std::vector<std::size_t> position(count);
  for (std::size_t k = 0; k < order.size(); ++k) position[order[k]] = k;
  nb::list listed;
  for (const std::size_t id : order) {
    nb::object node_handle = node_at(nodes, static_cast<std::int64_t>(id));
    DatasetTreeNode& node = as_dataset_node(node_handle);
    // The root's -1 is left alone, as it would index outside `position`.
    if (node.parent_index >= 0) node.parent_index = static_cast<std::int64_t>(position[node.parent_index]);
    nb::list kept;
    for (const std::size_t child : children[id]) kept.append(position[child]);
    node.child_indices = kept;
    listed.append(node_handle);
  }
  // Replaced only at the end, because the loop looks nodes up by their old places.
  nodes = listed;
}

// --- listings and DOT

std::string DatasetDecisionTree::segment_key(const DatasetTreeNode& node, bool simplify) {
  if (node.segment_name.empty()) return "all";
  return simplify ? simplify_segment_name(node.segment_name) : node.segment_name;
}

std::int64_t DatasetDecisionTree::chosen_among(const DatasetTreeNode& node) {
  // The root has no parent, and a parent place outside the list is treated the same way.
  if (node.parent_index < 0 || static_cast<std::size_t>(node.parent_index) >= nb::len(nodes)) return 1;
  // Never below 1: a parent that compared 12 splits gives 12, one whose count is still 0 gives 1.
  return std::max<std::int64_t>(as_dataset_node(node_at(nodes, node.parent_index)).splits_compared, 1);
}

// Hands the node's key back through `key`. Simplifying affects that key alone; the rule and the
// parent's rule in the summary stay the raw segment names, with None as the root's parent rule.
nb::object DatasetDecisionTree::summary(nb::handle node_handle, bool simplify, std::string& key) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  key = segment_key(node, simplify);
  nb::object parent_rule = nb::none();
  if (node.parent_index >= 0)
    parent_rule = text_object(as_dataset_node(node_at(nodes, node.parent_index)).segment_name);
  // The total is asked of `x` at each call and is its `number_of_samples`, whichever segment the
  // tree was grown on.
  return segment_summary_type()(
      "business_rule_or_mask"_a = nb::none(), "score"_a = node.score, "number_of_samples"_a = node.number_of_samples,
      "total_number_of_samples"_a = nb::object(x.attr("number_of_samples")),
      "raw_business_rule"_a = text_object(node.segment_name), "parent_business_rule"_a = parent_rule);
}

nb::dict DatasetDecisionTree::get_segments(bool simplify) {
  // A node that is not valid is passed rather than pruned, so the walk can still reach the leaves
  // below it.
  return segment_map(
      nodes, &as_dataset_node,
      [&](nb::handle node) { return is_node_segment_valid(node) ? SegmentWalk::kList : SegmentWalk::kPass; },
      [&](nb::handle node) { return listed(node, simplify); });
}

nb::dict DatasetDecisionTree::get_all_segments(bool simplify, bool include_segments_below_min) {
  return segment_map(
      nodes, &as_dataset_node,
      [&](nb::handle node) {
        // The same inclusive bound as the default `stop_split`: at exactly `min_samples` rows a
        // node counts as small and is left out unless the caller asks for such segments.
        const bool small = as_dataset_node(node).number_of_samples <= min_samples;
        return !include_segments_below_min && small ? SegmentWalk::kPrune : SegmentWalk::kList;
      },
      [&](nb::handle node) { return listed(node, simplify); });
}

std::pair<std::string, nb::object> DatasetDecisionTree::listed(nb::handle node, bool simplify) {
  std::string key;
  // Fills `key` as well, so it has to run before `key` is moved into the pair.
  nb::object value = summary(node, simplify, key);
  return {std::move(key), std::move(value)};
}

std::string DatasetDecisionTree::as_dot() {
  return nodes_dot(*this, nodes, &as_dataset_node, min_samples, DotDialect::kDatasetTree);
}

// Reports Python objects the tree holds to the garbage collector, which can then find cycles that
// run through the tree, for instance a dataset or logger that refers back to it.
int DatasetDecisionTree::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, x, y, nodes, dataset_segment, logger, known_candidates_dataset_);
}

// Breaks such cycles by dropping the references. `nodes` becomes an empty list instead of a null
// object, so taking its length still works, while `x`, `y` and the segment are null afterwards and
// the tree can no longer grow.
void DatasetDecisionTree::clear() {
  x = nb::object();
  y = nb::object();
  nodes = nb::list();
  dataset_segment = nb::object();
  logger = nb::object();
  known_candidates_.clear();
  planned_siblings_.clear();
  known_candidates_dataset_ = nb::object();
}

}  // namespace pellar::core::algorithms::py
