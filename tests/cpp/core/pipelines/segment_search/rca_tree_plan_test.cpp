/*
 * Checks the plans that say which trees a segment search grows, for drift measures and for
 * metrics. Each measure or metric gets one tree per searched side, and two flags can leave out the
 * lower and the upper side. A tree carries its direction, its issue name and the index of its
 * aggregate, while the source beside the trees tells where the interval comes from. Drift trees
 * can share an aggregate; metric trees do not.
 */
#include "core/pipelines/segment_search/rca_tree_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::core::pipelines::segment_search {
namespace {

TEST(RcaTreePlan, SidesAreLowerBeforeUpper) {
  // In the result false stands for the lower side and true for the upper. The first argument drops
  // the lower side and the second the upper, so setting both leaves nothing to search.
  EXPECT_EQ(searched_sides(false, false), (std::vector<bool>{false, true}));
  EXPECT_EQ(searched_sides(true, false), (std::vector<bool>{true}));
  EXPECT_EQ(searched_sides(false, true), (std::vector<bool>{false}));
  EXPECT_TRUE(searched_sides(true, true).empty());
}

TEST(RcaTreePlan, APValueIsSearchedOnTheOtherSideAtItsDefaultInterval) {
  // "ks" falls with drift (a p-value); "psi" rises; "custom" is unknown to the defaults.
  const std::vector<std::vector<SearchedMeasure>> features = {{{"ks", false}, {"psi", false}},
                                                              {{"ks", true}, {"custom", false}}};
  const DriftTreePlan plan = plan_drift_trees(RcaFamily::kFeature, features, false, false);
  ASSERT_EQ(plan.features.size(), 2u);
  // Two features with two measures each, searched on two sides, make 2 * 2 * 2 = 8 trees.
  EXPECT_EQ(plan.trees, 8u);
  const MeasureTrees& ks = plan.features[0][0];
  EXPECT_EQ(ks.source, IntervalSource::kDefault);
  EXPECT_DOUBLE_EQ(ks.default_interval.lower, 0.05);
  ASSERT_EQ(ks.trees.size(), 2u);
  // The caller's lower side of a p-value searches high values, its upper side low ones.
  EXPECT_TRUE(ks.trees[0].maximize);
  // Both this field and the issue name follow the direction actually searched, not the side the
  // caller asked for.
  EXPECT_TRUE(ks.trees[0].upper);
  EXPECT_EQ(ks.trees[0].issue_name, "feature_drift_RCA_above_threshold");
  EXPECT_FALSE(ks.trees[1].maximize);
  EXPECT_EQ(ks.trees[1].issue_name, "feature_drift_RCA_below_threshold");
  const MeasureTrees& psi = plan.features[0][1];
  // The defaults hold no interval for "psi" and its lookup flag is false, so the step's own
  // interval applies. The same happens to "custom" below.
  EXPECT_EQ(psi.source, IntervalSource::kStep);
  EXPECT_FALSE(psi.trees[0].maximize);
  EXPECT_FALSE(psi.trees[0].upper);
  // A lookup entry wins over the defaults; the sides of a p-value stay swapped.
  EXPECT_EQ(plan.features[1][0].source, IntervalSource::kLookup);
  EXPECT_TRUE(plan.features[1][0].trees[0].maximize);
  EXPECT_EQ(plan.features[1][1].source, IntervalSource::kStep);
}

TEST(RcaTreePlan, AggregatesAreSharedByMeasureNameAndSideAcrossFeatures) {
  const std::vector<std::vector<SearchedMeasure>> features = {{{"psi", false}}, {{"psi", false}, {"chi", false}}};
  const DriftTreePlan plan = plan_drift_trees(RcaFamily::kTarget, features, false, true);
  // The upper side is left out, so three measures give three trees. Both "psi" trees search the
  // lower side and share aggregate 0; "chi" takes the next one, 1.
  EXPECT_EQ(plan.trees, 3u);
  EXPECT_EQ(plan.aggregates, 2u);
  EXPECT_EQ(plan.features[0][0].trees[0].aggregate, 0u);
  EXPECT_EQ(plan.features[1][0].trees[0].aggregate, 0u);
  EXPECT_EQ(plan.features[1][1].trees[0].aggregate, 1u);
  EXPECT_EQ(plan.features[1][1].trees[0].issue_name, "target_drift_RCA_below_threshold");
}

TEST(RcaTreePlan, MetricTreesKeepTheFilteredMetricsEachWithItsOwnAggregate) {
  const std::vector<SearchedMetric> metrics = {
      {"accuracy", true, false}, {"recall", false, false}, {"precision", true, true}};
  const MetricTreePlan plan = plan_metric_trees(metrics, false, false);
  ASSERT_EQ(plan.metrics.size(), 3u);
  EXPECT_EQ(plan.trees, 4u);
  // A metric that is filtered out keeps its slot with no trees, so positions in the plan still
  // match the positions in the input.
  EXPECT_TRUE(plan.metrics[1].trees.empty());
  EXPECT_EQ(plan.metrics[0].source, IntervalSource::kStep);
  EXPECT_EQ(plan.metrics[2].source, IntervalSource::kLookup);
  EXPECT_EQ(plan.metrics[0].trees[0].issue_name, "accuracy_RCA_below_threshold");
  EXPECT_EQ(plan.metrics[2].trees[1].issue_name, "precision_RCA_above_threshold");
  // Aggregates are numbered tree by tree: "accuracy" takes 0 and 1, "recall" none, and "precision"
  // 2 and 3, its upper side being the last.
  EXPECT_EQ(plan.metrics[2].trees[1].aggregate, 3u);
  EXPECT_TRUE(plan.metrics[2].trees[1].upper);
}

TEST(RcaTreePlan, FamilyTexts) {
  EXPECT_STREQ(rca_family_texts(RcaFamily::kConcept).issue_prefix, "concept_drift_RCA");
  EXPECT_STREQ(rca_family_texts(RcaFamily::kTarget).step_class, "RCATargetDriftSegmentsStep");
}

TEST(RcaTreePlan, TreeLinesNameTheSideSearched) {
  struct Case {
    bool maximize;
    const char* search;
    const char* label;
  };
  const Case cases[] = {
      {true, "Searching for segments above the threshold 0.5", "The tree of a for psi above the threshold"},
      {false, "Searching for segments below the threshold 0.5", "The tree of a for psi below the threshold"}};
  for (const Case& c : cases) {
    // The threshold is passed as finished text, so the line shows it exactly as the caller
    // formatted it.
    EXPECT_EQ(search_line(c.maximize, "0.5"), c.search);
    EXPECT_EQ(tree_label("a for psi", c.maximize), c.label);
  }
}

}  // namespace
}  // namespace pellar::core::pipelines::segment_search
