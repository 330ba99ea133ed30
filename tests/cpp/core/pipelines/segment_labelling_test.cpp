/*
 * Checks that segments get consecutive labels and readable rules, and that unflagged segments are
 * picked out correctly. A numbering starts at the number given to its constructor; each add call
 * takes the next label and returns the new segment, so a test reads label or rule straight from
 * the result. The separate unflagged_labels works on two plain label lists and needs no numbering.
 */
#include "core/pipelines/segment_labelling.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::core::pipelines {
namespace {

std::vector<std::string> rules(const SegmentNumbering& numbering) {
  std::vector<std::string> out;
  for (const LabelledSegment& segment : numbering.segments()) out.push_back(segment.rule);
  return out;
}

TEST(SegmentNumbering, NumbersOnFromTheListedLabelsAcrossKinds) {
  SegmentNumbering numbering(3);
  EXPECT_EQ(numbering.add_cluster("kmeans", "0").label, 3);
  EXPECT_EQ(numbering.add_cluster("kmeans", "1").label, 4);
  EXPECT_EQ(numbering.add_level("city", "2", false).label, 5);
  EXPECT_EQ(numbering.add_rule("`age` > 30").label, 6);
  // One counter serves clusters, levels and free rules alike, and the segments are listed in the
  // order they were added.
  EXPECT_EQ(rules(numbering),
            (std::vector<std::string>{"kmeans segment 0", "kmeans segment 1", "`city` == 2", "`age` > 30"}));
}

TEST(SegmentNumbering, RulesOfLevels) {
  struct Case {
    const char* feature;
    const char* level;
    bool decoded;
    const char* rule;
  };
  const Case cases[] = {
      {"city", "2.0", false, "`city` == 2.0"},                       // as the matrix holds it
      {"city", "Lyon", true, "`city` == \"Lyon\""},                  // a decoded text is quoted
      {"note", "say \"hi\"", true, "`note` == \"say \\\"hi\\\"\""},  // quotes inside are escaped
      {"my col", "a", false, "`my col` == a"},
  };
  for (const Case& c : cases) {
    SegmentNumbering numbering(0);
    EXPECT_EQ(numbering.add_level(c.feature, c.level, c.decoded).rule, c.rule) << c.feature << " " << c.level;
  }
}

TEST(SegmentNumbering, TheRestOfAFeaturesLevelsExcludesEachLevelStandingAlone) {
  SegmentNumbering numbering(3);
  const std::vector<std::string> kept = {"Lyon", "Nice"};
  // The rest is what matches none of the kept levels, so each level gives one != term and the
  // terms are joined with "and". Quoting follows the decoded flag, as it does for a single level.
  EXPECT_EQ(numbering.add_rest("city", kept, true).rule, "`city` != \"Lyon\" and `city` != \"Nice\"");
  const std::vector<std::string> one = {"2.0"};
  const LabelledSegment& rest = numbering.add_rest("zip", one, false);
  EXPECT_EQ(rest.rule, "`zip` != 2.0");
  // The first add_rest call took 3, so this one gets 4 although it concerns another feature.
  EXPECT_EQ(rest.label, 4);
}

TEST(SegmentNumbering, ClusterRulesNameTheirSegmentation) {
  SegmentNumbering numbering(0);
  EXPECT_EQ(numbering.add_cluster("user_provided", "b").rule, "user_provided segment b");
  EXPECT_EQ(numbering.add_cluster("kmeans", "nan").rule, "kmeans segment nan");
}

TEST(UnflaggedLabels, KeepTheListingOrderOnceEach) {
  struct Case {
    std::vector<std::int64_t> labels, flagged;
    std::vector<std::size_t> taken;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, {1}, {0, 2, 3}},
      {{5, 3, 5, 4, 3}, {}, {0, 1, 3}},  // repeated labels are taken at their first listing
      {{2, 1, 0}, {0, 1, 2}, {}},        // every segment flagged
      {{}, {7}, {}},
      {{7, 8}, {9, 7, 7}, {1}},  // flagged labels the listing does not hold change nothing
  };
  // The result holds positions in the listing, not labels. For {5, 3, 5, 4, 3} with nothing
  // flagged, 5 is first met at 0, 3 at 1 and 4 at 3, which gives {0, 1, 3}.
  for (const Case& c : cases) EXPECT_EQ(unflagged_labels(c.labels, c.flagged), c.taken);
}

}  // namespace
}  // namespace pellar::core::pipelines
