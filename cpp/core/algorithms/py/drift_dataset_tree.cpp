/*
 * Scores nodes and splits by how far the score feature's values in the base dataset differ from
 * those in the comparison dataset under the same condition. `calculate_score` and `score_split`
 * both end in `score_condition`, which takes an answer from `known_scores_` if one was stored
 * ahead and otherwise fetches both sides' values and calls the measure. After growth,
 * `segments_within_chance` tests the segments for significance, using answers the backend or the
 * memo already has before it reads data again.
 */
#include "core/algorithms/py/drift_dataset_tree.hpp"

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
#include "common/py/typed_attributes.hpp"
#include "common/uuid.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/py/segment_types.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/py/tree_listing.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/algorithms/trees/stop_rules.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/measures/py/measure_rows.hpp"
#include "core/algorithms/py/dataset_tree_internal.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

// --- the drift tree

DriftDatasetTree::DriftDatasetTree(nb::handle base, nb::handle comparison, std::string score_feature_,
                                   nb::handle measure, bool maximize_, double threshold_, nb::handle stop_min,
                                   nb::handle stop_max, std::int64_t min_samples_, std::int64_t max_depth_,
                                   bool find_most_granular_, nb::handle split_on, nb::dict kwargs_)
    : PellarDatasetTree(base, comparison, threshold_, stop_min, stop_max, min_samples_, max_depth_, maximize_,
                        find_most_granular_, datasets::py::segment_object(datasets::DatasetSegment::ALL),
                        SplitMode::PERCENTILES, split_on,
                        [&] {
                          // A copy, so that `disjoint_mask` reaches the parent class but not the
                          // `kwargs` that are later passed to the measure. It runs while the base
                          // class is initialised, before `kwargs_` is moved into its member.
                          nb::dict config;
                          for (auto [k, v] : kwargs_) config[k] = v;
                          config["disjoint_mask"] = true;
                          return config;
                        }()),
      base_dataset(nb::borrow(base)),
      comparison_dataset(nb::borrow(comparison)),
      score_feature(std::move(score_feature_)),
      drift_measure(nb::borrow(measure)),
      kwargs(std::move(kwargs_)) {
  // The count comes from the parent's constructor, so this can only be checked once that has run.
  if (number_of_samples == 0) throw nb::value_error("The dataset has no data to use for drift calculation.");
}

// Splitting on the score feature would define segments by the very values whose distributions are
// being compared.
bool DriftDatasetTree::is_split_feature(const std::string& column) {
  return PellarDatasetTree::is_split_feature(column) && column != score_feature;
}

nb::object DriftDatasetTree::calculate_score(nb::handle node) {
  // The root's mask is the empty string, and it is looked up like any other condition.
  const std::string& condition = as_dataset_node(node).x_mask;
  // The root's score in the jobs its sides are asked in, where the backend answers them.
  if (!debug_enabled() && known_scores_.count(condition) == 0) answer_conditions(node, {condition});
  // Finds the answer stored just above if there was one; otherwise it measures the values
  // directly.
  return score_condition(condition);
}

// Reads the score feature's values under one condition from both datasets, with row counts that
// tell whether there is anything to compare.
DriftDatasetTree::SegmentValues DriftDatasetTree::segment_values(const std::string& condition) {
  nb::str name = text_object(score_feature);
  nb::str mask = text_object(condition);
  SegmentValues out;
  out.base =
      base_dataset.attr("get_segment_data")("name"_a = name, "dataset_segment"_a = dataset_segment, "mask"_a = mask);
  out.comparison = comparison_dataset.attr("get_segment_data")("name"_a = name, "dataset_segment"_a = dataset_segment,
                                                               "mask"_a = mask);
  // A frame without a length (Spark's) is counted by its dataset.
  auto rows = [&](nb::handle values, nb::handle dataset) -> std::int64_t {
    if (nb::hasattr(values, "__len__")) return static_cast<std::int64_t>(nb::len(values));
    return nb::cast<std::int64_t>(dataset.attr("filter_count")(mask, dataset_segment));
  };
  out.base_rows = rows(out.base, base_dataset);
  // An empty base side already rules out a comparison, so the other count is skipped.
  // `comparison_rows` then keeps its initial value and must not be read as a count.
  if (out.base_rows > 0) out.comparison_rows = rows(out.comparison, comparison_dataset);
  return out;
}

// A stored None is an answer too, meaning a side had no values, so the lookup tests for the key
// and not for the value.
nb::object DriftDatasetTree::score_condition(const std::string& condition) {
  if (auto known = known_scores_.find(condition); known != known_scores_.end()) return known->second;
  const SegmentValues values = segment_values(condition);
  // No values on either side: no drift to measure.
  if (!values.both_sides()) return nb::none();
  nb::object result = drift_measure(values.base, values.comparison, **kwargs);
  return result.attr("value");
}

// Sizes are settled before any score: the measure is called only for sides that `sides_to_score`
// lets through, and at most once for each.
nb::object DriftDatasetTree::score_split(nb::handle node_handle, nb::handle split_value,
                                         const std::string& split_feature, const std::string& split_symbol) {
  const SplitConditions sides = split_conditions(node_handle, split_value, split_feature, split_symbol);
  const std::string& left = sides.left;
  const bool debug_on = debug_enabled();
  if (debug_on) {
    debug("Filter = " + left);
    debug(std::to_string(sides.left_count) + " members");
    debug(std::to_string(sides.right_count) + " members not ");
  }
  // The result still carries the sides, with None for all three scores.
  if (!sides.scored()) return split_result(sides, nb::none(), nb::none(), nb::none());
  const trees::ScoredSides scored = trees::sides_to_score(sides.left_count, sides.right_count, min_samples);
  nb::object left_score = scored.left ? score_condition(left) : nb::none();
  nb::object right_score = scored.right ? score_condition(sides.right) : nb::none();
  // With both sides scored the better one counts; with one, that one does. If only the left is
  // scored, at 0.3, the split gets 0.3. If neither is, `right_score` is None and so is the split's
  // score.
  nb::object split_score = scored.left && scored.right ? better_side(left_score, right_score)
                           : scored.left               ? left_score
                                                       : right_score;
  if (debug_on) {
    debug("Score where " + left + " is " + shown(left_score));
    debug("Score where not (" + left + ") is " + shown(right_score));
  }
  return split_result(sides, left_score, right_score, split_score);
}

// Returns the keys of valid segments whose difference is not significant at `level`. Each p-value
// comes from the first source that has it: the backend's tests, the category shares kept from
// growth, or a fresh read of the values.
std::vector<std::string> DriftDatasetTree::segments_within_chance(double level) {
  std::vector<std::string> within;
  const bool categorical = kwargs.contains("is_categorical") && common::py::truth(kwargs["is_categorical"]);
  nb::object ks = measures::py::library_measure("kolmogorov_smirnov");
  // The tests of a numeric score feature's segments, all at once where the backend answers them.
  std::unordered_map<std::string, DriftSideTest> tested;
  // The first node speaks for the whole tree here. The node list may be empty, so its length is
  // tested before `nodes[0]` is read.
  if (!categorical && nb::len(nodes) > 0 && tests_ahead(nodes[0])) {
    std::vector<std::string> conditions;
    for (nb::handle node_handle : nodes) {
      if (is_node_segment_valid(node_handle)) conditions.push_back(as_dataset_node(node_handle).x_mask);
    }
    // May come back empty or without some conditions; those segments take the slower path below.
    tested = side_tests(std::move(conditions));
  }
  for (nb::handle node_handle : nodes) {
    if (!is_node_segment_valid(node_handle)) continue;
    const DatasetTreeNode& node = as_dataset_node(node_handle);
    // Nothing to compare on a side: no evidence of a difference.
    double p = std::numeric_limits<double>::quiet_NaN();
    // Points into the shared memo and is null when nothing was kept for this condition.
    const DriftSideShares* shares = categorical ? known_categories(node.x_mask) : nullptr;
    if (auto found = tested.find(node.x_mask); found != tested.end()) {
      // An answer with an empty side still ends the search for a p-value: `p` stays NaN and the
      // values are not read again.
      if (found->second.base_rows > 0 && found->second.comparison_rows > 0) p = found->second.p_value;
    } else if (shares != nullptr && shares->base_shares.is_valid() && shares->comparison_shares.is_valid()) {
      // Same rule as for the tests: shares without rows on one side leave `p` as NaN.
      if (shares->base_rows > 0 && shares->comparison_rows > 0) {
        p = category_pvalue(shares->base_shares, shares->comparison_shares, shares->base_rows, shares->comparison_rows);
      }
    } else {
      // Nothing was answered ahead, so the values are read now. If either side is empty, neither
      // branch below runs.
      const SegmentValues values = segment_values(node.x_mask);
      if (values.both_sides() && categorical) {
        // The categorical shares are of all rows, a missing cell one category of its own; both
        // lists follow one category order.
        nb::object histogram = calculation_handlers::py::get_histogram_calculator(values.base.type());
        nb::tuple shares_of =
            common::py::as_tuple(histogram(values.base, values.comparison, "is_categorical"_a = true));
        p = category_pvalue(shares_of[0], shares_of[1], values.base_rows, values.comparison_rows);
      } else if (values.both_sides()) {
        // The numeric test is the library's Kolmogorov-Smirnov measure, whatever drift measure the
        // tree was grown with.
        nb::object record = ks(values.base, values.comparison);
        p = common::py::attribute_as<double>(record, "value", record, "a number (the test's p-value)");
      }
    }
    // A segment's rule is the best of the candidate splits its parent's search compared: the
    // test's level is divided by their number too, on top of the segments tested.
    if (!rejects_chosen_split(p, level, chosen_among(node))) within.push_back(segment_key(node, true));
  }
  return within;
}

// Turns the two share lists back into row counts, because the homogeneity test works on counts.
// Both lists must follow the same category order, since they are paired by position.
double DriftDatasetTree::category_pvalue(nb::handle base_shares, nb::handle comparison_shares, std::int64_t base_rows,
                                         std::int64_t comparison_rows) {
  auto counts_of = [](nb::handle listed, std::int64_t total) {
    std::vector<std::int64_t> counts;
    for (nb::handle share : listed)
      counts.push_back(std::llround(nb::cast<double>(share) * static_cast<double>(total)));
    return counts;
  };
  const std::vector<std::int64_t> base_counts = counts_of(base_shares, base_rows);
  const std::vector<std::int64_t> comparison_counts = counts_of(comparison_shares, comparison_rows);
  // Lists of different lengths cannot be paired by category, so the answer is NaN, the same value
  // the caller uses for nothing to compare.
  if (base_counts.size() != comparison_counts.size()) return std::numeric_limits<double>::quiet_NaN();
  return category_homogeneity_pvalue(base_counts, comparison_counts);
}

std::string DriftDatasetTree::get_title() { return "Feature [" + score_feature + "] Drift RCA Decision Tree"; }

}  // namespace pellar::core::algorithms::py
