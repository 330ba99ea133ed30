/*
 * Searches for the best split of a dataset tree's node. find_best_split takes one of three routes:
 * built-in sweeps, candidates planned ahead with a backend's answers, or a plain loop over the
 * features. On each route score_candidates passes the results in feature order to `consider`,
 * which keeps the leader. Backend answers are kept in the tree by the node's condition, and in a
 * memo shared with other trees under longer text keys. The tree's own answers are dropped when a
 * growth starts at its root or the dataset changes, so a growth has to begin with the root.
 */
#include "core/algorithms/py/dataset_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nanobind/ndarray.h>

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
#include "core/algorithms/split_candidates.hpp"
#include "core/algorithms/trees/column_sweeps.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

// Joins what is asked, the segment, the fractions and the node's condition into one text key. With
// | for the separator, fractions 0.25 and 0.5 give about|segment|0.25,0.5,|condition. The
// separators keep neighbouring parts from running together, and the repr tells a segment of None
// from the text "None".
std::string shared_answer_key(std::string about, nb::handle segment, const std::vector<double>& fractions,
                              const std::string& condition) {
  about += '\x1f';
  about += utf8_of(nb::repr(segment));
  about += '\x1f';
  for (const double fraction : fractions) {
    common::append_float_text(about, fraction);
    about += ',';
  }
  about += '\x1f';
  about += condition;
  return about;
}

// The key holds the features in order, each with how it is split. Answers are read back by
// position, so the same features in another order must not share an entry, nor may a column asked
// for categories share one asked for thresholds.
std::string candidates_key(const std::vector<CandidateFeature>& features, nb::handle segment,
                           const std::vector<double>& fractions, const std::string& condition) {
  std::string asked_features;
  for (const CandidateFeature& feature : features) {
    asked_features += feature.name;
    // The literals are written in two pieces because a hex escape takes in the hex digits that
    // follow it: in one piece, the "ca" of "categories" would become part of the escape.
    asked_features += feature.categorical ? "\x1e"
                                            "categories\x1e"
                                          : "\x1e"
                                            "thresholds\x1e";
  }
  return shared_answer_key(std::move(asked_features), segment, fractions, condition);
}

// --- split search

bool DatasetDecisionTree::holds_dates(const std::string& feature) {
  // The answer is kept per feature, because the search asks this several times for the same
  // feature and node.
  auto found = date_features_.find(feature);
  if (found == date_features_.end()) {
    // The library's pandas datasets are asked, and a backend about its own datasets: another
    // dataset's values may lie elsewhere.
    bool dates = false;
    if (nb::isinstance<datasets::py::BasePandasDatasetMixin>(x)) {
      // With no backend hook registered, a dataset that is not pandas-based counts as holding no
      // dates here.
      dates = datasets::py::holds_datetimes(x, text_object(feature));
    } else if (split_statistics().claims_instants != nullptr) {
      dates = split_statistics().claims_instants(x, feature);
    }
    found = date_features_.emplace(feature, dates).first;
  }
  return found->second;
}

// Tells the search how to cut a feature. Dates are tested first, then categorical, then
// continuous, so a feature that the dataset lists as both is cut by categories. kNone makes the
// search pass over the feature.
DatasetDecisionTree::FeatureSplit DatasetDecisionTree::feature_split(nb::handle feature) {
  // Dates are cut at thresholds over their instants, whichever kind lists them (a date feature
  // is in neither list).
  if (holds_dates(nb::cast<std::string>(feature))) return FeatureSplit::kThresholds;
  const bool categorical = common::py::truth(x.attr("is_categorical_feature")(feature));
  const bool continuous = !categorical && common::py::truth(x.attr("is_continuous_feature")(feature));
  if (!categorical && !continuous) return FeatureSplit::kNone;
  return categorical ? FeatureSplit::kCategories : FeatureSplit::kThresholds;
}

// Compares one scored candidate with the leader and replaces it if better. A candidate has four
// fields, the third being the pair of side scores and the fourth the split score. `best` is None
// until a first candidate wins, then a tuple of six: the first two fields, the feature, the split
// value, the score and the side scores. `best_score` repeats the score and must change together
// with `best`.
void DatasetDecisionTree::consider(nb::handle candidate, const std::string& feature, nb::handle value, nb::object& best,
                                   nb::object& best_score) {
  std::vector<nb::object> parts = fields(candidate, 4, "a split result has four fields");
  nb::tuple sides = pair_of(parts[2], "the side scores of a split are a pair");
  nb::object incumbent_split = best.is_none() ? nb::none() : nb::object(best[0]);
  // The first fields of both splits go along with the scores, so the comparison can look beyond
  // the scores themselves.
  if (better_split_score(parts[3], best_score, parts[0], incumbent_split)) {
    if (debug_enabled()) debug("Previous Best Split \"" + shown(best) + "\"");
    best_score = parts[3];
    best = nb::make_tuple(parts[0], parts[1], text_object(feature), value, parts[3], sides);
  }
}

// Appends a feature's categories to `values` and returns whether there is something to split. One
// category gives false and appends nothing, while two give both as candidates. A backend's answer
// in `known` spares the call to the dataset.
bool DatasetDecisionTree::categorical_candidates(nb::handle node_handle, const std::string& feature,
                                                 std::vector<nb::object>& values,
                                                 const FeatureCandidatesAnswer* known) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  nb::object categories = known != nullptr && known->categories.is_valid()
                              ? known->categories
                              : node.x_dataset.attr("get_feature_categories")("name"_a = text_object(feature),
                                                                              "dataset_segment"_a = dataset_segment,
                                                                              "mask"_a = text_object(node.x_mask));
  const bool debug_on = debug_enabled();
  if (debug_on) {
    debug("Testing split on categorical column \"" + feature + "\"");
    debug("'" + feature + "' split values = " + shown(categories));
  }
  if (nb::len(categories) < 2) {
    if (debug_on) debug("No split");
    return false;
  }
  for (nb::handle category : categories) values.push_back(nb::borrow(category));
  return true;
}

// Scores the values in order and offers each result to `consider`. With a job, result i belongs to
// values[i], so the job must have run already and over these same values in this order. Without
// one, the scoring hooks are called value by value.
void DatasetDecisionTree::score_candidates(nb::handle node_handle, const std::string& feature, bool categorical,
                                           const std::vector<nb::object>& values, SweepJob* job, nb::object& best,
                                           nb::object& best_score) {
  std::vector<nb::object> swept;
  if (job != nullptr) swept = job->results();
  for (std::size_t i = 0; i < values.size(); ++i) {
    nb::object candidate = job != nullptr ? swept[i]
                           : categorical  ? score_split_categorical(node_handle, values[i], feature)
                                          : score_split_continuous(node_handle, values[i], feature);
    if (debug_enabled()) {
      const nb::object score = fields(candidate, 4, "a split result has four fields")[3];
      if (categorical) {
        debug("Split Score = " + shown(score));
      } else {
        debug("Split Score at " + shown(values[i]) + " = " + shown(score));
      }
    }
    // Counts the candidates that lose as well; find_best_split sets the count to zero first.
    ++as_dataset_node(node_handle).splits_compared;
    consider(candidate, feature, values[i], best, best_score);
  }
}

// Fills `thresholds`, which must come in empty, and returns false when the feature cannot be
// split. The values come from one of three sources: a backend's instants for dates, the answers in
// `known`, or the dataset itself. Percentile mode tries the quantiles first; median mode goes
// straight to the single cut near the end.
bool DatasetDecisionTree::continuous_candidates(nb::handle node_handle, const std::string& feature,
                                                std::vector<nb::object>& thresholds,
                                                const FeatureCandidatesAnswer* known) {
  DatasetTreeNode& node = as_dataset_node(node_handle);
  const bool debug_on = debug_enabled();
  nb::str name = text_object(feature);
  nb::str mask = text_object(node.x_mask);
  if (debug_on) {
    debug("Testing split on continuous column " + feature + " using " +
          (continuous_split_mode == SplitMode::PERCENTILES ? std::string("SplitMode.PERCENTILES")
                                                           : std::string("SplitMode.MEDIAN")));
  }
  // A backend's date-time feature: its cuts from the backend's own aggregates, the
  // quantiles a pandas dataset of the rows gives.
  std::optional<InstantCuts> cuts;
  if (continuous_split_mode == SplitMode::PERCENTILES && split_statistics().instant_cuts != nullptr &&
      !nb::isinstance<datasets::py::BasePandasDatasetMixin>(node.x_dataset) && holds_dates(feature)) {
    const std::vector<double> points = quantile_grid(min_samples, node.number_of_samples).points;
    NodeAnswersMemo* shared = shared_node_answers(node.x_dataset);
    const std::string key = shared_answer_key(feature, dataset_segment, points, node.x_mask);
    // The tree's own cuts count only if they were gathered for this very dataset. Next comes the
    // shared memo, and the backend is asked last.
    const auto asked = known_cuts_dataset_.is(node.x_dataset) ? known_cuts_.find(key) : known_cuts_.end();
    if (asked != known_cuts_.end()) {
      cuts = asked->second;
    } else if (shared != nullptr && shared->cuts.count(key) != 0) {
      cuts = shared->cuts.at(key);
    } else {
      // The backend may give no cuts. Then `cuts` stays empty, nothing is kept, and the feature
      // goes on through `known` or the dataset like a plain continuous one.
      cuts = split_statistics().instant_cuts(node.x_dataset, dataset_segment, node.x_mask, feature, points);
      if (cuts && shared != nullptr) shared->cuts.emplace(key, *cuts);
    }
  }
  // Instants and the answers in `known` must not be mixed: the identical test, thresholds and
  // median below have to come from one source.
  if (cuts) known = nullptr;
  const bool identical = cuts ? cuts->identical
                         : known != nullptr
                             ? known->identical
                             : common::py::truth(node.x_dataset.attr("all_identical")(
                                   "name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = mask));
  if (identical) {
    if (debug_on) debug("No split");
    return false;
  }
  nb::list fractions;
  if (continuous_split_mode == SplitMode::PERCENTILES) {
    const QuantileGrid grid = quantile_grid(min_samples, node.number_of_samples);
    if (debug_on) {
      std::string text;
      common::append_float_text(text, grid.step);
      debug("Quantile Step = " + text);
    }
    for (double point : grid.points) fractions.append(point);
    if (cuts) {
      // Distinct instants in ascending order, as date-times.
      std::vector<std::int64_t> instants = cuts->nanoseconds;
      std::sort(instants.begin(), instants.end());
      instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
      nb::object timestamp = common::py::cached_module("pandas").attr("Timestamp");
      for (std::int64_t instant : instants) thresholds.push_back(timestamp(instant));
    } else {
      // A missing or None quantile answer sends the question to the dataset, unless there were no
      // fractions to ask about.
      const bool answered = known != nullptr && known->quantiles.is_valid() && !known->quantiles.is_none();
      // A node too small for its quantile step, its candidates answered by the backend, was
      // asked no quantiles there: none to ask the dataset for.
      const bool none_asked = known != nullptr && grid.points.empty();
      nb::object values =
          answered     ? known->quantiles
          : none_asked ? nb::object(nb::list())
                       : node.x_dataset.attr("quantiles")("name"_a = name, "quantile_vals"_a = fractions,
                                                          "dataset_segment"_a = dataset_segment, "mask"_a = mask);
      // Distinct values in ascending order.
      nb::object builtins = common::py::cached_module("builtins");
      // Python's own set and sorted compare the values, whatever their type: 3, 1, 3 becomes 1, 3.
      nb::list sorted = nb::cast<nb::list>(builtins.attr("sorted")(builtins.attr("set")(values)));
      for (nb::handle value : sorted) thresholds.push_back(nb::borrow(value));
    }
  } else {
    // Serves the debug text alone. The thresholds stay empty, which leads into the median step
    // below.
    fractions.append(0.5);
  }
  if (debug_on) debug("Quantiles = " + shown(fractions));
  if (thresholds.empty()) {
    // Cut nowhere (a node too small for its quantile step): at the median, or the mean where the
    // median is the greatest value. A backend's date-time feature reads its instants as a pandas
    // Series of the node's rows, so that the values are those its cuts read.
    nb::object instants;
    if (cuts) {
      const std::optional<std::vector<std::int64_t>> present =
          split_statistics().node_instants == nullptr
              ? std::nullopt
              : split_statistics().node_instants(node.x_dataset, dataset_segment, node.x_mask, feature);
      // Without present instants there is no median to take, so the feature is passed over.
      if (!present || present->empty()) {
        if (debug_on) debug("No split");
        return false;
      }
      nb::list listed;
      for (const std::int64_t instant : *present) listed.append(nb::int_(instant));
      // The nanosecond counts are turned into a date-time Series, so that its median, max and mean
      // are date-times and can serve as thresholds.
      nb::object numbers = common::py::cached_module("numpy").attr("array")(listed, "dtype"_a = "int64");
      instants = common::py::cached_module("pandas").attr("Series")(numbers.attr("astype")("datetime64[ns]"));
    }
    const auto statistic = [&](const char* what) {
      return instants.is_valid()
                 ? instants.attr(what)()
                 : node.x_dataset.attr(what)("name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = mask);
    };
    // The backend's answers about the node where it gave them with the node's candidates.
    const bool answered =
        !instants.is_valid() && known != nullptr && known->median.is_valid() && known->maximum.is_valid();
    // The mean has no place among the answers used here, so it is asked of the dataset or the
    // Series if the test below needs it.
    nb::object split_value = answered ? known->median : statistic("median");
    nb::object maximum = answered              ? known->maximum
                         : instants.is_valid() ? instants.attr("max")()
                                               : statistic("feature_max");
    // For 1, 5, 5 the median and the maximum are both 5, and no value lies above such a cut. The
    // mean, about 3.67, has values on both sides, since a column of identical values has already
    // been turned away.
    if (split_value.equal(maximum)) split_value = statistic("mean");
    thresholds.push_back(split_value);
  }
  if (debug_on) {
    nb::list listed;
    for (const nb::object& t : thresholds) listed.append(t);
    debug(feature + " split values = " + shown(listed) + " , " + std::to_string(thresholds.size()));
  }
  return true;
}

// Returns the winning split as the tuple built by `consider`, or None if no feature gives an
// acceptable candidate. The routes are tried in a fixed order: sweeps where the node allows them,
// then answers fetched ahead, then one feature after another.
nb::object DatasetDecisionTree::find_best_split(nb::handle node_handle) {
  nb::object best = nb::none();
  nb::object best_score = nb::none();
  as_dataset_node(node_handle).splits_compared = 0;
  // A node without rows has nothing to split (and no quantile step).
  if (as_dataset_node(node_handle).number_of_samples <= 0) return best;
  if (sweeps(node_handle)) return swept_best_split(node_handle);
  // With debug on, the plain loop is used in place of planning ahead, which keeps the messages
  // about a feature's candidates next to those about its scores.
  if (!debug_enabled() && answers_ahead(node_handle)) {
    // Every feature's candidates first (found by the backend for all features at once where it
    // answers), then the answers about all of them at once, then the candidates scored in
    // feature order as below.
    for (const FeatureCandidates& entry : planned_candidates(node_handle)) {
      score_candidates(node_handle, entry.feature, entry.categorical, entry.values, nullptr, best, best_score);
    }
    return best;
  }
  for (nb::handle feature_handle : datasets::py::measured_feature_names(x)) {
    const std::string feature = nb::cast<std::string>(feature_handle);
    if (!is_split_feature(feature)) continue;
    const FeatureSplit split = feature_split(feature_handle);
    // A fresh list per feature, since the candidate functions append to what they are given.
    std::vector<nb::object> values;
    if (split == FeatureSplit::kCategories) {
      if (categorical_candidates(node_handle, feature, values)) {
        score_candidates(node_handle, feature, true, values, nullptr, best, best_score);
      }
    } else if (split == FeatureSplit::kThresholds) {
      if (continuous_candidates(node_handle, feature, values)) {
        score_candidates(node_handle, feature, false, values, nullptr, best, best_score);
      }
    }
    if (debug_enabled()) debug("Best Split '" + shown(best) + "'");
  }
  return best;
}

// Lists the features to search and, in `asked`, those a backend can be asked about. The two lists
// differ in length, so an entry remembers its position in the other: a category column, a date and
// a number column give positions 0, none and 1.
std::vector<DatasetDecisionTree::SearchedFeature> DatasetDecisionTree::searched_features(
    std::vector<CandidateFeature>& asked) {
  std::vector<SearchedFeature> out;
  for (nb::handle feature_handle : datasets::py::measured_feature_names(x)) {
    SearchedFeature entry{nb::cast<std::string>(feature_handle), FeatureSplit::kNone, std::nullopt};
    if (!is_split_feature(entry.feature)) continue;
    entry.split = feature_split(feature_handle);
    if (entry.split == FeatureSplit::kNone) continue;
    // A date feature's cuts come from the backend's own instants.
    if (entry.split == FeatureSplit::kCategories || !holds_dates(entry.feature)) {
      // Taken before the push, when the size is the index the new element will get.
      entry.asked = asked.size();
      asked.push_back({entry.feature, entry.split == FeatureSplit::kCategories});
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Returns the candidates of one node and, where it costs no extra questions, plans its later
// siblings too. The order matters: candidate answers first, then date cuts, then the plans built
// from both, then the sides of the planned splits in one request. Sibling plans wait in
// `planned_siblings_` under their condition.
std::vector<DatasetDecisionTree::FeatureCandidates> DatasetDecisionTree::planned_candidates(nb::handle node_handle) {
  std::vector<CandidateFeature> asked;
  const std::vector<SearchedFeature> searched = searched_features(asked);
  // The candidates of a node from the backend's answers where it gives them.
  const auto plan_of = [&](nb::handle one, const std::vector<FeatureCandidatesAnswer>* known) {
    std::vector<FeatureCandidates> planned;
    for (const SearchedFeature& feature : searched) {
      FeatureCandidates entry;
      entry.feature = feature.feature;
      entry.categorical = feature.split == FeatureSplit::kCategories;
      // Answers are matched by the position recorded in searched_features. Without one, the
      // candidate functions ask for themselves.
      const FeatureCandidatesAnswer* answer = known != nullptr && feature.asked ? &(*known)[*feature.asked] : nullptr;
      const bool found = entry.categorical ? categorical_candidates(one, entry.feature, entry.values, answer)
                                           : continuous_candidates(one, entry.feature, entry.values, answer);
      if (found) planned.push_back(std::move(entry));
    }
    return planned;
  };
  const DatasetTreeNode& node = as_dataset_node(node_handle);
  // A node planned with an earlier node has its sides answered already (and a node its level's
  // planning kept, whoever answered its candidates).
  if (node.parent_index < 0 && !plans_kept_) planned_siblings_.clear();
  // A waiting plan is moved out and erased, so it serves once; a second search of the same
  // condition plans afresh.
  if (auto found = planned_siblings_.find(node.x_mask);
      found != planned_siblings_.end() && (plans_kept_ || known_candidates_dataset_.is(node.x_dataset))) {
    std::vector<FeatureCandidates> planned = std::move(found->second);
    planned_siblings_.erase(found);
    // Only what the earlier answer left unknown is asked (nothing, where it answered).
    std::vector<PlannedNode> alone{{node_handle, std::move(planned)}};
    answer_ahead(alone);
    return std::move(alone.front().candidates);
  }
  // Points into `known_candidates_`, or is null where no backend answers. The map must not be
  // cleared before plan_of has read the entry.
  const std::vector<FeatureCandidatesAnswer>* known = candidates_ahead(node_handle, asked);
  // The later siblings whose candidates the backend has answered with the node's are
  // planned now, and their sides asked with the node's, where planning them asks nothing
  // more of the dataset (every feature answered, the candidates at the answered quantiles)
  // or the tree asks their date-time cuts with the node's.
  const bool all_answered = std::all_of(searched.begin(), searched.end(),
                                        [](const SearchedFeature& feature) { return feature.asked.has_value(); });
  const bool cut_at_quantiles = std::any_of(
      searched.begin(), searched.end(), [](const SearchedFeature& f) { return f.split == FeatureSplit::kThresholds; });
  // Holds references to the sibling nodes, which the plain handles in `cut` borrow further down.
  std::vector<std::pair<nb::object, const std::vector<FeatureCandidatesAnswer>*>> siblings;
  if (known != nullptr && (all_answered || cuts_siblings_ahead()) && continuous_split_mode == SplitMode::PERCENTILES &&
      answers_siblings_ahead()) {
    for (nb::object& sibling_handle : later_siblings(node_handle)) {
      const DatasetTreeNode& sibling = as_dataset_node(sibling_handle);
      // Too few rows for a quantile: its cuts would be asked of the dataset (a job each), for a
      // sibling that may not split at all. A level's nodes all split, and their cuts are asked
      // together.
      if (level_.empty() && cut_at_quantiles && quantile_grid(min_samples, sibling.number_of_samples).points.empty())
        continue;
      auto answers = known_candidates_.find(sibling.x_mask);
      // A sibling without answers for the same number of features is left to plan itself when its
      // turn comes.
      if (answers == known_candidates_.end() || answers->second.size() != asked.size()) continue;
      if (planned_siblings_.count(sibling.x_mask) != 0) continue;
      siblings.emplace_back(std::move(sibling_handle), &answers->second);
    }
  }
  // Features without a position in `asked` are the date ones, whose cuts are fetched separately.
  std::vector<std::string> dated;
  for (const SearchedFeature& feature : searched) {
    if (!feature.asked) dated.push_back(feature.feature);
  }
  if (!dated.empty()) {
    std::vector<nb::handle> cut{node_handle};
    for (const auto& sibling : siblings) cut.push_back(sibling.first);
    // Must run before plan_of, because continuous_candidates looks for these cuts in the maps
    // filled here and would otherwise ask for them one at a time.
    cuts_ahead(cut, dated);
  }
  // The node goes first and the siblings after it, so the loop that stores the siblings starts at
  // 1 and the front entry is what is returned.
  std::vector<PlannedNode> ahead{{node_handle, plan_of(node_handle, known)}};
  for (const auto& [sibling_handle, answers] : siblings)
    ahead.push_back({sibling_handle, plan_of(sibling_handle, answers)});
  answer_ahead(ahead);
  for (std::size_t i = 1; i < ahead.size(); ++i) {
    planned_siblings_[as_dataset_node(ahead[i].node).x_mask] = std::move(ahead[i].candidates);
  }
  return std::move(ahead.front().candidates);
}

// Plans the nodes of a level before they are searched one by one. Planning the first of three
// nodes may also plan the other two, and the loop then passes over them because their conditions
// are already in `planned_siblings_`.
void DatasetDecisionTree::plan_level() {
  for (const nb::object& node_handle : level_) {
    const DatasetTreeNode& node = as_dataset_node(node_handle);
    if (planned_siblings_.count(node.x_mask) != 0) continue;
    // The same conditions by which find_best_split would use a plan; for other nodes the questions
    // would be wasted.
    if (node.number_of_samples <= 0 || sweeps(node_handle) || !answers_ahead(node_handle)) continue;
    std::vector<FeatureCandidates> planned = planned_candidates(node_handle);
    // planned_candidates hands the node's own plan to its caller and stores just those of
    // siblings, so it is put back here for the later search.
    planned_siblings_[node.x_mask] = std::move(planned);
  }
}

// The quantile points to ask a backend about. They depend on the number of rows, so two nodes may
// have different ones. In median mode the list is empty.
std::vector<double> DatasetDecisionTree::candidate_fractions(const DatasetTreeNode& node) const {
  return continuous_split_mode == SplitMode::PERCENTILES ? quantile_grid(min_samples, node.number_of_samples).points
                                                         : std::vector<double>();
}

// Fetches the date cuts of several nodes and features in one request and files them where
// continuous_candidates looks. Returning early is harmless to the result: cuts not found there are
// asked for singly.
void DatasetDecisionTree::cuts_ahead(const std::vector<nb::handle>& nodes, const std::vector<std::string>& features) {
  const SplitStatistics& statistics = split_statistics();
  if (nodes.empty() || statistics.nodes_instant_cuts == nullptr || continuous_split_mode != SplitMode::PERCENTILES)
    return;
  const DatasetTreeNode& first = as_dataset_node(nodes.front());
  nb::handle dataset = first.x_dataset;
  // Pandas datasets do not use a backend's cuts, so nothing is fetched for them.
  if (nb::isinstance<datasets::py::BasePandasDatasetMixin>(dataset)) return;
  // Each growth asks afresh from its root: the dataset's rows may have changed since the last.
  if (!known_cuts_dataset_.is(dataset) || first.parent_index < 0) {
    known_cuts_.clear();
    known_cuts_dataset_ = nb::borrow(dataset);
  }
  NodeAnswersMemo* shared = shared_node_answers(dataset);
  std::vector<InstantQuestion> questions;
  std::vector<std::string> keys;
  for (nb::handle node_handle : nodes) {
    const DatasetTreeNode& node = as_dataset_node(node_handle);
    const std::vector<double> points = quantile_grid(min_samples, node.number_of_samples).points;
    for (const std::string& feature : features) {
      if (!holds_dates(feature)) continue;
      // Must be built just as in continuous_candidates, with the same points, or the stored cuts
      // would not be found.
      std::string key = shared_answer_key(feature, dataset_segment, points, node.x_mask);
      if (known_cuts_.count(key) != 0 || (shared != nullptr && shared->cuts.count(key) != 0)) continue;
      questions.push_back({node.x_mask, feature, points});
      keys.push_back(std::move(key));
    }
  }
  // One question is asked as the node asks it.
  if (questions.size() < 2) return;
  const std::vector<InstantCuts> answers = statistics.nodes_instant_cuts(dataset, dataset_segment, questions);
  // Answers are matched to questions by position, so a reply of another length cannot be assigned
  // and is dropped whole.
  if (answers.size() != questions.size()) return;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The shared memo gets its copy first, because the next line moves the key away.
    if (shared != nullptr) shared->cuts.emplace(keys[i], answers[i]);
    known_cuts_.emplace(std::move(keys[i]), answers[i]);
  }
}

// Lists the nodes that will be searched after this one and can share its requests: later nodes of
// the current level if the node is in it, else later children of the same parent. Nodes without
// rows or over another dataset are left out. The root has none.
std::vector<nb::object> DatasetDecisionTree::later_siblings(nb::handle node_handle) {
  const DatasetTreeNode& node = as_dataset_node(node_handle);
  std::vector<nb::object> out;
  if (node.parent_index < 0) return out;
  const auto at =
      std::find_if(level_.begin(), level_.end(), [&](const nb::object& one) { return one.is(node_handle); });
  // The count of nodes taken includes the node itself: were the limit 4, at most three later ones
  // would be returned.
  if (at != level_.end()) {
    // Nodes of one level hold no row in common, as siblings do.
    for (auto next = at + 1; next != level_.end() && out.size() + 1 < kLevelNodesTogether; ++next) {
      const DatasetTreeNode& later = as_dataset_node(*next);
      if (later.x_dataset.is(node.x_dataset) && later.number_of_samples > 0) out.push_back(*next);
    }
    return out;
  }
  // Children listed before the node have had their turn, so collecting starts once the node itself
  // has been passed.
  bool after = false;
  for (nb::handle index : as_dataset_node(node_at(nodes, node.parent_index)).child_indices) {
    nb::object sibling_handle = node_at(nodes, nb::cast<std::int64_t>(index));
    if (sibling_handle.is(node_handle)) {
      after = true;
      continue;
    }
    const DatasetTreeNode& sibling = as_dataset_node(sibling_handle);
    if (after && sibling.x_dataset.is(node.x_dataset) && sibling.number_of_samples > 0)
      out.push_back(std::move(sibling_handle));
  }
  return out;
}

// Returns a backend's answers about the node's features, in the order of `features`, or null when
// the caller has to ask the dataset. It looks in the tree's own answers, then in the shared memo,
// and then asks about the node and its unanswered later siblings together.
const std::vector<FeatureCandidatesAnswer>* DatasetDecisionTree::candidates_ahead(
    nb::handle node_handle, const std::vector<CandidateFeature>& features) {
  const SplitStatistics& statistics = split_statistics();
  if (features.empty() || statistics.claims_candidates == nullptr || statistics.node_candidates == nullptr) {
    return nullptr;
  }
  const DatasetTreeNode& node = as_dataset_node(node_handle);
  nb::handle dataset = node.x_dataset;
  // Whether the backend claims this dataset is asked through asked_once, so that the question is
  // not repeated at each node.
  if (!asked_once(GrowthQuestion::kBackendCandidates, dataset, nb::none(),
                  [&] { return statistics.claims_candidates(dataset); })) {
    return nullptr;
  }
  // Each growth asks afresh from its root: the dataset's rows may have changed since the last.
  if (!known_candidates_dataset_.is(dataset) || node.parent_index < 0) {
    known_candidates_.clear();
    known_candidates_dataset_ = nb::borrow(dataset);
  }
  auto found = known_candidates_.find(node.x_mask);
  // The number of features is compared, not their names, so a growth has to ask about the same
  // features in the same order throughout.
  if (found != known_candidates_.end() && found->second.size() == features.size()) return &found->second;
  const auto fractions_of = [&](const DatasetTreeNode& one) { return candidate_fractions(one); };
  // The other trees of the search may have asked about the same features of the same rows.
  NodeAnswersMemo* shared = shared_node_answers(dataset);
  const auto shared_key = [&](const CandidateNode& one) {
    return candidates_key(features, dataset_segment, one.fractions, one.condition);
  };
  const auto shared_answer = [&](const CandidateNode& one) -> const std::vector<FeatureCandidatesAnswer>* {
    if (shared == nullptr) return nullptr;
    auto known = shared->candidates.find(shared_key(one));
    return known == shared->candidates.end() || known->second.size() != features.size() ? nullptr : &known->second;
  };
  const CandidateNode searched{node.x_mask, fractions_of(node)};
  // The shared answer is copied into the tree's own map and the address of that copy returned, so
  // the result does not depend on the shared memo keeping its entry.
  if (const auto* known = shared_answer(searched)) return &(known_candidates_[node.x_mask] = *known);
  // The node, and the siblings listed after it, which grow after its subtree: one job for all.
  std::vector<CandidateNode> asked{searched};
  for (const nb::object& sibling_handle : later_siblings(node_handle)) {
    const DatasetTreeNode& sibling = as_dataset_node(sibling_handle);
    if (known_candidates_.count(sibling.x_mask) != 0) continue;
    CandidateNode one{sibling.x_mask, fractions_of(sibling)};
    if (const auto* known = shared_answer(one)) {
      known_candidates_[sibling.x_mask] = *known;
      continue;
    }
    asked.push_back(std::move(one));
  }
  std::vector<std::vector<FeatureCandidatesAnswer>> answers =
      statistics.node_candidates(dataset, dataset_segment, asked, features);
  // All lengths are checked before anything is stored, so a reply of the wrong shape leaves no
  // partial answers behind.
  if (answers.size() != asked.size()) return nullptr;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (answers[i].size() != features.size()) return nullptr;
  }
  for (std::size_t i = 0; i < asked.size(); ++i) {
    // The shared memo is given a copy before the next line moves the answer into the tree's own
    // map.
    if (shared != nullptr) shared->candidates[shared_key(asked[i])] = answers[i];
    known_candidates_[asked[i].condition] = std::move(answers[i]);
  }
  return &known_candidates_[node.x_mask];
}

nb::object DatasetDecisionTree::swept_best_split(nb::handle node_handle) {
  // Every feature's candidates first (through the dataset, with the interpreter lock), then
  // the built-in sweeps without it (features in parallel on large nodes), then every
  // candidate in feature order, so that ties and comparisons come out as in the search
  // through the hooks.
  struct Planned {
    std::string feature;
    bool categorical = false;
    std::vector<nb::object> values;
    std::unique_ptr<SweepJob> job;
  };
  std::vector<Planned> plan;
  // The quantile fractions of continuous features, as `continuous_candidates` asks them.
  std::vector<double> fractions;
  // In median mode the fractions stay empty. No finding sweep is then prepared, and the candidates
  // come from continuous_candidates.
  if (continuous_split_mode == SplitMode::PERCENTILES) {
    fractions = quantile_grid(min_samples, as_dataset_node(node_handle).number_of_samples).points;
  }
  for (nb::handle feature_handle : datasets::py::measured_feature_names(x)) {
    Planned entry;
    entry.feature = nb::cast<std::string>(feature_handle);
    if (!is_split_feature(entry.feature)) continue;
    const FeatureSplit split = feature_split(feature_handle);
    entry.categorical = split == FeatureSplit::kCategories;
    bool searched = false;
    if (entry.categorical) {
      searched = categorical_candidates(node_handle, entry.feature, entry.values);
    } else if (split == FeatureSplit::kThresholds) {
      // Such a job finds its own thresholds while it runs, so the feature enters the plan without
      // values. Where none can be prepared, the thresholds are found first and swept afterwards.
      if (!fractions.empty()) entry.job = prepare_finding_sweep(node_handle, entry.feature, fractions);
      if (entry.job) {
        plan.push_back(std::move(entry));
        continue;
      }
      searched = continuous_candidates(node_handle, entry.feature, entry.values);
    }
    if (!searched) continue;
    // The job may be null. The entry then stays in the plan, and score_candidates scores its
    // values through the hooks.
    entry.job = prepare_sweep(node_handle, entry.feature, entry.categorical, entry.values);
    plan.push_back(std::move(entry));
  }
  {
    // Read while the interpreter lock is still held, since reaching the node goes through a Python
    // object.
    const std::int64_t node_samples = as_dataset_node(node_handle).number_of_samples;
    // From here to the end of the block no Python object may be touched, so the jobs must work on
    // data gathered beforehand. Each call runs the job of its own entry k, so the entries can run
    // in parallel.
    nb::gil_scoped_release unlocked;
    trees::for_each_column(plan.size(), node_samples, [&](std::size_t k) {
      if (plan[k].job) plan[k].job->run();
    });
  }
  nb::object best = nb::none();
  nb::object best_score = nb::none();
  for (Planned& entry : plan) {
    if (entry.job && entry.job->finds_candidates) {
      // The job found nothing to split, so the feature drops out just as it would if its candidate
      // function returned false.
      if (!entry.job->splits) continue;
      // The thresholds become the values that the job's results are paired with, so they are added
      // in the order the job lists them.
      for (double threshold : entry.job->thresholds) entry.values.push_back(nb::float_(threshold));
    }
    score_candidates(node_handle, entry.feature, entry.categorical, entry.values, entry.job.get(), best, best_score);
  }
  return best;
}

}  // namespace pellar::core::algorithms::py
