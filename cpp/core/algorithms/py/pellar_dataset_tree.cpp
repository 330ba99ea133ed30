/*
 * Applies threshold, direction and readable naming to a segment tree whose rows stay behind a
 * dataset object and are counted by condition text. For a candidate split, split_conditions
 * extends the node's x_mask into two rule texts and gets each side's count through side_rows.
 * Where the backend claims it, answer_ahead counts the conditions of many planned nodes in one
 * call and keep_rows stores them by text, so side_rows finds them without another query. Stored
 * counts belong to one dataset object at a time, and the texts must be built identically on both
 * paths for a lookup to hit.
 */
#include "core/algorithms/py/pellar_dataset_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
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
#include "core/algorithms/trees/split_choice.hpp"
#include "core/algorithms/trees/stop_rules.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"
#include "core/algorithms/py/split_statistics.hpp"
#include <unordered_set>

namespace pellar::core::algorithms::py {

using namespace nb::literals;

// --- the Pellar policy

namespace {
// A missing key, None and an empty collection all give an invalid object, so callers test
// is_valid(). There is no mapping check here, unlike in the frame-based tree's helper, and the
// value must support len().
nb::object encoders_of(const nb::dict& config) {
  if (!config.contains("encoders")) return nb::object();
  nb::object encoders = config["encoders"];
  if (encoders.is_none() || nb::len(encoders) == 0) return nb::object();
  return encoders;
}
}  // namespace

// The base is initialised first and reads disjoint_mask from config_, which is moved into the
// member only afterwards; after that the body has to use config.
PellarDatasetTree::PellarDatasetTree(nb::handle x_, nb::handle y_, double threshold_, nb::handle stop_min,
                                     nb::handle stop_max, std::int64_t min_samples_, std::int64_t max_depth_,
                                     bool maximize_, bool find_most_granular_, nb::handle dataset_segment_,
                                     SplitMode mode, nb::handle split_on, nb::dict config_)
    : DatasetDecisionTree(x_, y_, min_samples_, max_depth_,
                          config_.contains("disjoint_mask") && common::py::truth(config_["disjoint_mask"]),
                          dataset_segment_, mode),
      config(std::move(config_)),
      maximize(maximize_),
      find_most_granular(find_most_granular_),
      threshold(threshold_),
      stop_min_threshold(nb::borrow(stop_min)),
      stop_max_threshold(nb::borrow(stop_max)) {
  // Holding the attribute's value in an nb::object keeps it alive for the whole loop.
  for (nb::handle name : nb::object(x.attr("all_feature_names"))) {
    if (common::py::truth(x.attr("is_numerical")(name))) num_dtypes.push_back(nb::cast<std::string>(name));
  }
  split_on_features = split_on.is_none() ? datasets::py::measured_feature_names(x) : nb::borrow(split_on);
  // Category sets are collected when the key is present, even if its value is None, in which case
  // the raw categories are kept. Without the key cat_sets stays empty, and simplify_segment_name
  // has no category texts to work with.
  if (config.contains("encoders")) {
    nb::object encoders = config["encoders"];
    for (nb::handle feature : nb::object(x.attr("categorical_features"))) {
      const bool encoded = !encoders.is_none() && common::py::sequence_contains(encoders, feature);
      nb::object categories = x.attr("get_feature_categories")(feature);
      nb::set values;
      if (encoded) {
        // All codes of a feature are decoded in a single inverse_transform call; the set then
        // merges codes that decode to the same label.
        nb::list codes;
        for (nb::handle value : categories) codes.append(common::py::as_int(value));
        for (nb::handle value : nb::object(encoders[feature].attr("inverse_transform")(codes))) values.add(value);
      } else {
        // Only encoded features are integer codes; the others keep their categories.
        for (nb::handle value : categories) values.add(value);
      }
      cat_sets[feature] = values;
    }
  }
  and_splitter = nb::cast(RuleSplitter(true));
  whitespace_splitter = nb::cast(RuleSplitter(false));
}

// Scans the Python sequence at each call, so a replaced split_on_features counts at once. Names
// that are not text are passed over, because casting them to a string would throw.
bool PellarDatasetTree::is_split_feature(const std::string& column) {
  for (nb::handle name : split_on_features) {
    if (PyUnicode_Check(name.ptr()) && nb::cast<std::string>(name) == column) return true;
  }
  return false;
}

bool PellarDatasetTree::better_split_score(nb::handle score1, nb::handle score2, nb::handle split1, nb::handle split2) {
  // A missing first score loses before anything else is read; split sizes are read only to
  // break a tie.
  double first = 0.0;
  if (!number_of(score1, first) || std::isnan(first)) return false;
  double second = 0.0;
  // NaN compares unequal to everything, so a missing second score can never enter the tie branch
  // below.
  if (!number_of(score2, second)) second = std::numeric_limits<double>::quiet_NaN();
  std::optional<trees::SplitSizes> sizes;
  std::optional<trees::SplitSizes> incumbent_sizes;
  // Sizes are read for both splits or for neither. Scores 0.7 and 0.5 leave them empty; 0.5 and
  // 0.5 with sizes (40, 60) and (10, 90) pass both pairs on to better_split.
  if (first == second && !split1.is_none() && !split2.is_none()) {
    const auto sizes_of = [](nb::handle split) {
      nb::tuple pair = pair_of(split, "split sizes are a pair");
      return trees::SplitSizes{nb::cast<std::int64_t>(pair[0]), nb::cast<std::int64_t>(pair[1])};
    };
    sizes = sizes_of(split1);
    incumbent_sizes = sizes_of(split2);
  }
  return trees::better_split({maximize, true}, first, second, sizes, incumbent_sizes);
}

// Encoded features are decoded from their integer code and quoted; others are quoted unless listed
// in num_dtypes. So 7 stays bare for a numerical feature, but is quoted for one that is neither
// numerical nor encoded.
std::string PellarDatasetTree::get_real_name(const std::string& feature, nb::handle value) {
  nb::object encoders = encoders_of(config);
  nb::str key = text_object(feature);
  if (encoders.is_valid() && common::py::sequence_contains(encoders, key)) {
    nb::list codes;
    codes.append(common::py::as_int(value));
    nb::object decoded = encoders[key].attr("inverse_transform")(codes)[0];
    return datasets::quote_text(plain_text(decoded));
  }
  const std::string text = plain_text(value);
  if (std::find(num_dtypes.begin(), num_dtypes.end(), feature) == num_dtypes.end()) return datasets::quote_text(text);
  return text;
}

// The column facts are gathered from the dataset at the first call and kept in rule_columns_, so
// later names are simplified without asking the dataset again.
std::string PellarDatasetTree::simplify_segment_name(const std::string& segment_name) {
  if (!rule_columns_) {
    RuleColumns columns;
    for (nb::handle name : nb::object(x.attr("categorical_features")))
      columns.categorical.insert(nb::cast<std::string>(name));
    for (nb::handle name : nb::object(x.attr("continuous_features")))
      columns.continuous.insert(nb::cast<std::string>(name));
    // Dates whichever kind lists them, and the date features, which neither list holds.
    for (nb::handle name : datasets::py::measured_feature_names(x)) {
      const std::string text = nb::cast<std::string>(name);
      if (holds_dates(text)) columns.dates.insert(text);
    }
    for (auto [name, values] : cat_sets) {
      // Texts come from plain_text, so values of different Python types that print alike share one
      // entry.
      std::set<std::string>& texts = columns.category_texts[plain_text(name)];
      for (nb::handle value : values) texts.insert(plain_text(value));
    }
    rule_columns_ = std::move(columns);
  }
  return simplify_rule(segment_name, *rule_columns_);
}

// Gives nothing when the score is unreadable or exactly equal to a stop bound. With
// stop_max_threshold at 1.0, a score of 1.0 ends the branch while 0.99 goes on to the stop rule. A
// bound that is not a number sets no limit.
std::optional<double> PellarDatasetTree::splittable_score(nb::handle node_handle) {
  double score = 0.0;
  if (!number_of(as_dataset_node(node_handle).score, score)) return std::nullopt;
  double bound = 0.0;
  if (number_of(stop_max_threshold, bound) && score == bound) return std::nullopt;
  if (number_of(stop_min_threshold, bound) && score == bound) return std::nullopt;
  return score;
}

// A score at a stop bound ends the node before the sample, depth and threshold rules are
// consulted.
bool PellarDatasetTree::stop_split(nb::handle node_handle) {
  const DatasetTreeNode& node = as_dataset_node(node_handle);
  const std::optional<double> score = splittable_score(node_handle);
  return !score || trees::stops_split(stop_rule(), *score, node.number_of_samples, node.depth);
}

// True when the threshold is the sole reason to stop, meaning a looser threshold would let the
// node be split. A node without a splittable score stops for another reason and gives false, as
// does any node under find_most_granular.
bool PellarDatasetTree::stops_for_threshold_only(nb::handle node_handle) {
  const DatasetTreeNode& node = as_dataset_node(node_handle);
  const std::optional<double> score = splittable_score(node_handle);
  if (!score) return false;
  const trees::StopRule rule = stop_rule();
  return !rule.find_most_granular && trees::beyond_threshold(rule, *score) &&
         !trees::stops_regardless_of_threshold(rule, *score, node.number_of_samples, node.depth);
}

trees::StopRule PellarDatasetTree::stop_rule() const {
  return {min_samples, max_depth, threshold, maximize, find_most_granular};
}

// The argument order differs from the frame-based tree: the split value comes before the feature
// and no split function is passed. A concrete tree has to override this, since the base raises.
nb::object PellarDatasetTree::score_split(nb::handle, nb::handle, const std::string&, const std::string&) {
  throw nb::type_error("score_split is abstract");
}

// Passes just the symbol of the left side; split_conditions derives the right side from its
// opposite.
nb::object PellarDatasetTree::score_split_categorical(nb::handle node, nb::handle split_value,
                                                      const std::string& feature) {
  return score_split(node, split_value, feature, "==");
}

nb::object PellarDatasetTree::score_split_continuous(nb::handle node, nb::handle split_value,
                                                     const std::string& feature) {
  return score_split(node, split_value, feature, "<=");
}

// An unreadable score gives false, so the node is not a segment. The stop bounds play no part
// here: a score equal to one can still qualify.
bool PellarDatasetTree::exceeds_threshold(nb::handle node_handle) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  double score = 0.0;
  if (!number_of(node.score, score)) return false;
  return trees::is_segment(stop_rule(), score, node.number_of_samples);
}

bool PellarDatasetTree::is_node_segment_valid(nb::handle node) { return exceeds_threshold(node); }

// Goes through exceeds_threshold for the nodes below, so an override of that method is respected,
// while one of is_node_segment_valid is not consulted.
bool PellarDatasetTree::has_valid_children(nb::handle node_handle) {
  return any_below(nodes, &as_dataset_node, as_dataset_node(node_handle),
                   [&](nb::handle node) { return exceeds_threshold(node); });
}

// Returns one of the two Python objects passed in, not the converted number, so its type survives.
// A score that is no number is compared as an empty optional.
nb::object PellarDatasetTree::better_side(nb::handle left, nb::handle right) const {
  const auto number = [](nb::handle score) {
    double value = 0.0;
    return number_of(score, value) ? std::optional<double>(value) : std::nullopt;
  };
  // The qualifier is needed because this method's own name hides the free function better_side.
  const bool left_wins = algorithms::better_side(number(left), number(right), maximize) == BetterSide::kLeft;
  return nb::borrow(left_wins ? left : right);
}

PellarDatasetTree::SplitConditions PellarDatasetTree::split_conditions(nb::handle node_handle, nb::handle split_value,
                                                                       const std::string& feature,
                                                                       const std::string& symbol) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  SplitConditions out;
  // These texts double as keys into known_rows, so they must be joined exactly as side_conditions
  // does; any difference in spelling turns a stored count into a fresh query.
  out.left = join_rule(node.x_mask, condition_clause(feature, symbol, split_value));
  out.right = join_rule(node.x_mask, condition_clause(feature, opposite_symbol(symbol), split_value));
  out.left_count = side_rows(node, out.left);
  // The right side is counted by its own condition rather than by subtraction, so the result holds
  // even if some rows satisfy neither side.
  out.right_count = side_rows(node, out.right);
  return out;
}

// Adds score_split to the hooks the base looks for; answers_ahead relies on the resulting record
// to leave replaced scoring alone.
ReplacedSearchHooks PellarDatasetTree::probe_search_hooks() const {
  ReplacedSearchHooks hooks = DatasetDecisionTree::probe_search_hooks();
  hooks.score_split = python_overrides(hook::score_split);
  return hooks;
}

// Counting ahead needs both backend functions and unreplaced split scoring. The checks on local
// state come first, so the dataset is not asked when one of them already rules it out.
bool PellarDatasetTree::answers_ahead(nb::handle node_handle) {
  const SplitStatistics& statistics = split_statistics();
  if (statistics.claims_counts == nullptr || statistics.count_conditions == nullptr) return false;
  if (replaced_search_hooks().scores_splits()) return false;
  nb::handle dataset = as_dataset_node(node_handle).x_dataset;
  // The answer is requested under the dataset itself, not the node, because whether the backend
  // counts does not depend on which rows a node covers.
  return asked_once(GrowthQuestion::kBackendCounts, dataset, nb::none(),
                    [&] { return statistics.claims_counts(dataset); });
}

// Lists two conditions per candidate value, the symbol and its opposite, keeping first-seen order
// and dropping repeats. One continuous feature with values 10 and 20 yields four conditions.
std::vector<std::string> PellarDatasetTree::side_conditions(const DatasetTreeNode& node,
                                                            const std::vector<FeatureCandidates>& candidates,
                                                            bool unknown_only) const {
  // Stored counts apply when the node refers to the very same dataset object; for another one
  // nothing is skipped, even with unknown_only set.
  const bool known = unknown_only && known_rows_dataset.is_valid() && node.x_dataset.is(known_rows_dataset);
  std::vector<std::string> out;
  std::unordered_set<std::string> asked;
  for (const FeatureCandidates& entry : candidates) {
    const std::string symbol = entry.categorical ? "==" : "<=";
    for (const nb::object& value : entry.values) {
      for (const std::string& side : {symbol, opposite_symbol(symbol)}) {
        std::string condition = join_rule(node.x_mask, condition_clause(entry.feature, side, value));
        // The insert both tests for a repeat and records the condition; known ones are skipped
        // before that and so do not enter the set.
        if ((known && known_rows.count(condition) != 0) || !asked.insert(condition).second) continue;
        out.push_back(std::move(condition));
      }
    }
  }
  return out;
}

// The first node's dataset serves the whole batch, so all planned nodes must share it. The call
// also requires a non-null count_conditions, which answers_ahead checks.
void PellarDatasetTree::answer_ahead(const std::vector<PlannedNode>& nodes) {
  if (nodes.empty()) return;
  const DatasetTreeNode& node = as_dataset_node(nodes.front().node);
  std::vector<std::string> conditions;
  for (const PlannedNode& planned : nodes) {
    // Repeats are removed within a node, not across nodes; a condition asked twice just overwrites
    // its own entry in known_rows.
    for (std::string& condition : side_conditions(as_dataset_node(planned.node), planned.candidates))
      conditions.push_back(std::move(condition));
  }
  if (conditions.empty()) return;
  // The backend counts every condition at once (its jobs hold a bounded number of conditions
  // each, run side by side); an answer short of any condition leaves the node's sides to the
  // hooks, as an unanswered node does.
  const std::vector<std::int64_t> counts =
      split_statistics().count_conditions(node.x_dataset, dataset_segment, conditions);
  keep_rows(node, conditions, counts);
}

void PellarDatasetTree::keep_rows(const DatasetTreeNode& node, const std::vector<std::string>& conditions,
                                  const std::vector<std::int64_t>& counts) {
  // Counts are matched to conditions by position, so an answer of another length cannot be
  // assigned: four conditions with three counts store nothing, and side_rows queries them one by
  // one.
  if (counts.size() != conditions.size()) return;
  // The same condition text can match a different number of rows in another dataset, so old counts
  // are dropped before the owner changes. Counts for the same dataset accumulate over calls.
  if (!known_rows_dataset.is(node.x_dataset)) {
    known_rows.clear();
    // Holding a reference keeps the object alive, so a later dataset cannot reuse its address and
    // pass the identity test by accident.
    known_rows_dataset = node.x_dataset;
  }
  for (std::size_t i = 0; i < counts.size(); ++i) known_rows[conditions[i]] = counts[i];
}

// Looks up against the tree's own x rather than a node's dataset. None means the count is unknown,
// while a stored 0 comes back as the integer 0.
nb::object PellarDatasetTree::known_rows_of(const std::string& condition) {
  if (!known_rows_dataset.is_valid() || !x.is(known_rows_dataset)) return nb::none();
  auto found = known_rows.find(condition);
  return found == known_rows.end() ? nb::none() : nb::object(nb::int_(found->second));
}

// A stored count, zero included, is returned without a query. The fallback filters by the same
// dataset_segment that answer_ahead passes, so both routes count within the same rows.
std::int64_t PellarDatasetTree::side_rows(const DatasetTreeNode& node, const std::string& condition) {
  if (known_rows_dataset.is_valid() && node.x_dataset.is(known_rows_dataset)) {
    if (auto found = known_rows.find(condition); found != known_rows.end()) return found->second;
  }
  return nb::cast<std::int64_t>(node.x_dataset.attr("filter_count")(text_object(condition), dataset_segment));
}

// Lists the Python objects this class adds, including known_rows_dataset, which refers to a
// dataset and could close a cycle; known_rows holds plain numbers and needs no visit.
int PellarDatasetTree::traverse(visitproc visit, void* arg) const {
  if (int result = DatasetDecisionTree::traverse(visit, arg); result != 0) return result;
  return common::py::visit_all(visit, arg, config, stop_min_threshold, stop_max_threshold, split_on_features, cat_sets,
                               and_splitter, whitespace_splitter, known_rows_dataset);
}

void PellarDatasetTree::clear() {
  DatasetDecisionTree::clear();
  config = nb::dict();
  stop_min_threshold = nb::object();
  stop_max_threshold = nb::object();
  split_on_features = nb::object();
  cat_sets = nb::dict();
  and_splitter = nb::object();
  whitespace_splitter = nb::object();
  // The dataset and its counts go together, as counts without an owner could not be matched to any
  // node.
  known_rows_dataset = nb::object();
  known_rows.clear();
}

// The result is a four-part tuple: row counts as (left, right), None, the two side scores, then
// the split. With counts 40 and 60 it starts with (40, 60), the two-integer shape that
// better_split_score unpacks for ties.
nb::object PellarDatasetTree::split_result(const SplitConditions& sides, nb::handle left, nb::handle right,
                                           nb::handle split) {
  return nb::make_tuple(nb::make_tuple(sides.left_count, sides.right_count), nb::none(), nb::make_tuple(left, right),
                        split);
}

}  // namespace pellar::core::algorithms::py
