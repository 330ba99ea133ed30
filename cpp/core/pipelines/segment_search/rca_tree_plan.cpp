/*
 * Plans which trees a root-cause search grows before any is grown. Both planners turn the ignore
 * flags into a list of sides, then add one tree per measure or metric and side, with its issue
 * name, the source of its interval and the index of the aggregate it reports to. Drift trees can
 * share an aggregate across features, while metric trees do not. The remaining functions supply
 * the texts that go with a family or a tree.
 */
#include "core/pipelines/segment_search/rca_tree_plan.hpp"

#include <map>
#include <optional>
#include <utility>

namespace pellar::core::pipelines::segment_search {
namespace {

const char* side_text(bool maximize) { return maximize ? "above_threshold" : "below_threshold"; }

}  // namespace

const RcaFamilyTexts& rca_family_texts(RcaFamily family) {
  // The enum value of the family is the index, so these rows must follow the order of the
  // enumerators.
  static const RcaFamilyTexts kTexts[] = {
      {"RCAFeatureDriftSegmentsStep", "RCADriftSegmentsStep - find measures below or below a threshold",
       "feature_drift_RCA"},
      {"RCATargetDriftSegmentsStep", "RCATargetDriftSegmentsStep - segments with target drift above/below a threshold.",
       "target_drift_RCA"},
      {"RCAConceptDriftSegmentsStep", "RCAConceptDriftSegmentsStep - find measures below or below a threshold",
       "concept_drift_RCA"},
  };
  return kTexts[static_cast<std::size_t>(family)];
}

// The lower side comes first. With both sides ignored the list is empty, and the planners still
// add their entries but no trees.
std::vector<bool> searched_sides(bool ignore_lower, bool ignore_upper) {
  std::vector<bool> sides;
  if (!ignore_lower) sides.push_back(false);
  if (!ignore_upper) sides.push_back(true);
  return sides;
}

DriftTreePlan plan_drift_trees(RcaFamily family, std::span<const std::vector<SearchedMeasure>> feature_measures,
                               bool ignore_lower, bool ignore_upper) {
  const std::vector<bool> sides = searched_sides(ignore_lower, ignore_upper);
  DriftTreePlan plan;
  const std::string prefix = std::string(rca_family_texts(family).issue_prefix) + "_";
  // One aggregate per measure name and side, so each counts the issues of its own name.
  std::map<std::pair<std::string, bool>, std::size_t> aggregates;
  for (const std::vector<SearchedMeasure>& measures : feature_measures) {
    std::vector<MeasureTrees>& planned = plan.features.emplace_back();
    for (const SearchedMeasure& measure : measures) {
      MeasureTrees& entry = planned.emplace_back();
      // The caller's upper side stands for drift: a measure whose value falls with drift (a
      // p-value) is searched on the other side, at its own default interval unless the
      // lookup names one.
      const std::optional<snapshots::DefaultThreshold> known = snapshots::default_threshold(measure.name);
      const bool decreasing = known && known->side == snapshots::TestedSide::kLower;
      // A lookup entry takes precedence over the measure's default interval. It does not affect
      // the direction, which is still flipped below for a decreasing measure.
      if (measure.in_lookup) {
        entry.source = IntervalSource::kLookup;
      } else if (decreasing) {
        entry.source = IntervalSource::kDefault;
        entry.default_interval = known->interval;
      }
      for (const bool requested : sides) {
        SideTree tree;
        // With ignore_lower set, requested is true alone; a decreasing measure then gets maximize
        // false and an issue name ending in below_threshold.
        tree.maximize = decreasing ? !requested : requested;
        tree.upper = tree.maximize;
        tree.issue_name = prefix + side_text(tree.maximize);
        // The size is read before the insertion, so new pairs get 0, 1, 2 and so on, and a pair
        // met again under another feature keeps its index. The key uses the flipped side, matching
        // the issue name.
        const auto [at, added] = aggregates.try_emplace({measure.name, tree.maximize}, aggregates.size());
        tree.aggregate = at->second;
        entry.trees.push_back(std::move(tree));
        ++plan.trees;
      }
    }
  }
  plan.aggregates = aggregates.size();
  return plan;
}

MetricTreePlan plan_metric_trees(std::span<const SearchedMetric> metrics, bool ignore_lower, bool ignore_upper) {
  const std::vector<bool> sides = searched_sides(ignore_lower, ignore_upper);
  MetricTreePlan plan;
  for (const SearchedMetric& metric : metrics) {
    MeasureTrees& entry = plan.metrics.emplace_back();
    // The entry is added before this test, so plan.metrics stays aligned with metrics by position,
    // and a metric not kept has no trees.
    if (!metric.kept) continue;
    entry.source = metric.in_lookup ? IntervalSource::kLookup : IntervalSource::kStep;
    for (const bool maximize : sides) {
      SideTree tree;
      tree.maximize = maximize;
      tree.upper = maximize;
      tree.issue_name = metric.name + "_RCA_" + side_text(maximize);
      // The tree counter doubles as the aggregate index: one kept metric searched on both sides
      // gets 0 and 1.
      tree.aggregate = plan.trees++;
      entry.trees.push_back(std::move(tree));
    }
  }
  return plan;
}

std::string search_line(bool maximize, const std::string& threshold) {
  // Appended in place: the temporaries of a chain of `+` set off a false bounds warning of
  // GCC 12 once inlined beside some neighbours.
  std::string line = "Searching for segments ";
  line += maximize ? "above" : "below";
  line += " the threshold ";
  line += threshold;
  return line;
}

// A subject "age" with maximize false gives "The tree of age below the threshold".
std::string tree_label(const std::string& subject, bool maximize) {
  return "The tree of " + subject + (maximize ? " above" : " below") + " the threshold";
}

}  // namespace pellar::core::pipelines::segment_search
