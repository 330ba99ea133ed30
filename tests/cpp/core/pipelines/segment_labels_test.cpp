/*
 * Checks the numbering of rule texts and the default size of a segment. Asking for a label is
 * lookup and insertion in one: a new rule takes the next free number and a known one gets its
 * earlier number back, so the order of calls decides the labels.
 */
#include "core/pipelines/segment_labels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pellar::core::pipelines {
namespace {

TEST(SegmentLabels, RulesAreNumberedInTheOrderFirstMetAndKeepTheirNameAcrossTrees) {
  SegmentLabels labels;
  std::vector<std::int64_t> names;
  // Two trees: both have a root and share one rule.
  for (const char* rule : {"all", "`a` <= 1.5", "`a` > 1.5", "all", "`b` == \"x\"", "`a` <= 1.5"}) {
    names.push_back(labels.label_of(rule));
  }
  EXPECT_EQ(names, (std::vector<std::int64_t>{0, 1, 2, 0, 3, 1}));
  EXPECT_EQ(labels.size(), 4);
}

TEST(SegmentLabels, RulesDifferingOnlyInOneCharacterOrAnEmbeddedNulAreDistinct) {
  SegmentLabels labels;
  // The explicit length of 12 keeps the characters after the NUL. Without it the string would end
  // at x and equal the text labelled 3 below.
  const std::string with_nul("`a` == \"x\0y\"", 12);
  EXPECT_EQ(labels.label_of("`a` == 1"), 0);
  EXPECT_EQ(labels.label_of("`a` == 2"), 1);
  EXPECT_EQ(labels.label_of(with_nul), 2);
  EXPECT_EQ(labels.label_of(std::string("`a` == \"x")), 3);
  EXPECT_EQ(labels.label_of(""), 4);
  EXPECT_EQ(labels.label_of(with_nul), 2);
}

TEST(SegmentLabels, TheDefaultSizeIsTwoPercentRoundedUp) {
  struct Case {
    double rows;
    std::int64_t size;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{50, 1}, Case{51, 2}, Case{100, 2}, Case{101, 3},
                        Case{300000, 6000}, Case{300001, 6001}}) {
    // Two percent of 51 is 1.02, which rounds up to 2, while 50 gives exactly 1. Zero rows give 0,
    // so there is no minimum of one.
    EXPECT_EQ(default_segment_size(c.rows), c.size) << c.rows;
  }
}

}  // namespace
}  // namespace pellar::core::pipelines
