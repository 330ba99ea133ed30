#include "core/algorithms/issue_tree_growth.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/algorithms/issue_scores.hpp"
#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms {
namespace {

std::vector<std::int64_t> listed(const RowMask& mask) { return {mask.positions().begin(), mask.positions().end()}; }

// Twelve rows: even rows privileged, odd rows unprivileged. The group column holds 0 on
// rows 0-5 and 1 on rows 6-11; only the unprivileged rows of group 1 have the positive
// outcome, so the root's skew is 0.5, group 0's is 0 and group 1's is 1. The copy of the
// group column scores the same; the position column (the row number) reaches the same best
// score at its cut between rows 5 and 6.
struct SkewTable {
  TreeColumn group, copy, position;
  std::vector<std::uint8_t> flags;
  SkewTable() {
    for (TreeColumn* column : {&group, &copy, &position}) column->numeric = true;
    for (int row = 0; row < 12; ++row) {
      group.values.push_back(row < 6 ? 0.0 : 1.0);
      copy.values.push_back(row < 6 ? 0.0 : 1.0);
      position.values.push_back(row);
      const bool privileged = row % 2 == 0;
      const bool positive = row >= 6 && !privileged;
      flags.push_back(static_cast<std::uint8_t>((privileged ? issue_flag::kPrivileged : issue_flag::kUnprivileged) |
                                                (positive ? issue_flag::kPositive : 0)));
    }
    for (TreeColumn* column : {&group, &copy, &position}) column->reset_order();
  }
  IssueScoring skew_scoring(std::int64_t min_samples) const {
    IssueScoring scoring;
    scoring.kind = IssueKind::kSkew;
    scoring.flags = flags;
    scoring.min_samples = min_samples;
    return scoring;
  }
  GrowthColumn categorical(const TreeColumn& column) const {
    GrowthColumn entry;
    entry.column = &column;
    entry.categorical = true;
    return entry;
  }
  GrowthColumn continuous(const TreeColumn& column) const {
    GrowthColumn entry;
    entry.column = &column;
    entry.continuous = true;
    return entry;
  }
};

TEST(IssueTreeGrowth, StopRulesDecideWhichNodesAreSearchedAndSplit) {
  const SkewTable table;
  IssueScoring scoring;
  scoring.kind = IssueKind::kSkew;
  scoring.flags = table.flags;
  const std::vector<GrowthColumn> columns{table.categorical(table.group), table.categorical(table.copy)};
  struct Case {
    std::string name;
    GrowthSettings settings;
    std::size_t nodes;
    bool root_searched;
    // Of the two children (when made): whether growth searched each one.
    bool low_searched;
    bool high_searched;
  };
  const Case cases[] = {
      // Group 1 scores above the threshold and is not searched; group 0 is, and finds
      // nothing better than 0.
      {"unbounded", {2, -1, 0.9}, 3, true, true, false},
      // Sides of 6 rows are under the minimum size and count for nothing: the root is
      // searched, finds no split above 0 and is not split.
      {"children too small", {7, -1, 0.9}, 1, true, false, false},
      // The root itself is under the minimum size.
      {"root too small", {13, -1, 0.9}, 1, false, false, false},
      // Depth 1 is the last: children are searched, then stop.
      {"depth limit", {2, 1, 0.9}, 3, true, true, false},
      // The root already scores above the threshold.
      {"root above threshold", {2, -1, 0.4}, 1, false, false, false},
  };
  for (const Case& c : cases) {
    scoring.min_samples = c.settings.min_samples;
    auto rows = std::make_shared<const RowMask>(RowMask::all(12));
    const auto grown = grow_issue_tree(scoring, columns, c.settings, rows, skew_of(table.flags, rows->positions()), 0);
    ASSERT_EQ(grown.size(), c.nodes) << c.name;
    EXPECT_EQ(grown[0].searched, c.root_searched) << c.name;
    EXPECT_DOUBLE_EQ(grown[0].score, 0.5) << c.name;
    if (c.nodes == 1) continue;
    // The first of two equal columns wins; the children follow its keys in order.
    EXPECT_EQ(grown[0].split.column, 0) << c.name;
    EXPECT_TRUE(grown[0].split.categorical) << c.name;
    EXPECT_EQ(grown[0].split.keys, (std::vector<double>{0.0, 1.0})) << c.name;
    EXPECT_EQ(grown[0].children, (std::vector<std::size_t>{1, 2})) << c.name;
    EXPECT_EQ(listed(grown[1].segment.x_rows()), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5})) << c.name;
    EXPECT_EQ(grown[1].segment.depth, 1) << c.name;
    EXPECT_DOUBLE_EQ(grown[1].score, 0.0) << c.name;
    EXPECT_DOUBLE_EQ(grown[2].score, 1.0) << c.name;
    EXPECT_EQ(grown[1].searched, c.low_searched) << c.name;
    EXPECT_EQ(grown[2].searched, c.high_searched) << c.name;
    EXPECT_TRUE(grown[1].children.empty() && grown[2].children.empty()) << c.name;
  }
}

TEST(IssueTreeGrowth, EqualScoresKeepTheFirstColumnOfTheSearch) {
  const SkewTable table;
  const IssueScoring scoring = table.skew_scoring(2);
  const RowMask rows = RowMask::all(12);
  struct Case {
    std::string name;
    std::vector<GrowthColumn> columns;
    bool categorical;
  };
  const Case cases[] = {
      {"group first", {table.categorical(table.group), table.continuous(table.position)}, true},
      {"position first", {table.continuous(table.position), table.categorical(table.group)}, false},
  };
  for (const Case& c : cases) {
    const FoundSplit found = best_issue_split(scoring, c.columns, rows);
    // Group 1 as a side: 3 unprivileged rows all positive, 3 privileged all negative.
    EXPECT_DOUBLE_EQ(found.score, skew_z(3, 3, 3, 0)) << c.name;
    EXPECT_EQ(found.column, 0) << c.name;
    EXPECT_EQ(found.categorical, c.categorical) << c.name;
    if (!c.categorical) {
      // The cut between rows 5 and 6.
      ASSERT_EQ(found.keys.size(), 1U) << c.name;
      EXPECT_GE(found.keys[0], 5.0) << c.name;
      EXPECT_LT(found.keys[0], 6.0) << c.name;
    }
  }
}

TEST(IssueTreeGrowth, EachNodeKnowsTheCandidateSidesComparedOnTheWayToIt) {
  const SkewTable table;
  const IssueScoring scoring = table.skew_scoring(2);
  // The root compares the two values of each group column (4 sides) and both sides of each
  // of the position's cuts; its children were chosen among all of them.
  const std::vector<GrowthColumn> columns{table.categorical(table.group), table.categorical(table.copy),
                                          table.continuous(table.position)};
  const RowMask all = RowMask::all(12);
  const FoundSplit root = best_issue_split(scoring, columns, all);
  const std::int64_t position_sides = root.sides_compared - 4;
  EXPECT_GT(position_sides, 0);
  EXPECT_EQ(position_sides % 2, 0);
  auto rows = std::make_shared<const RowMask>(all);
  const auto grown = grow_issue_tree(scoring, columns, {2, -1, 0.9}, rows, skew_of(table.flags, rows->positions()), 0);
  ASSERT_EQ(grown.size(), 3u);
  EXPECT_EQ(grown[0].sides_before, 0);
  EXPECT_EQ(grown[0].split.sides_compared, root.sides_compared);
  for (std::size_t child : grown[0].children) EXPECT_EQ(grown[child].sides_before, root.sides_compared);
  // Group 0 is searched again: the group columns hold one value there and offer no side.
  EXPECT_TRUE(grown[1].searched);
  EXPECT_EQ(grown[1].split.sides_compared % 2, 0);
  EXPECT_FALSE(grown[2].searched);
  EXPECT_EQ(grown[2].split.sides_compared, 0);
}

TEST(IssueTreeGrowth, AMissingValueOffersNoSide) {
  struct Case {
    std::vector<double> keys;
    std::int64_t sides;
  };
  const Case cases[] = {{{}, 0}, {{3.0}, 1}, {{1.0, TreeColumn::missing_key(), 2.0}, 2}, {{0.0, 1.0, 2.0, 5.0}, 4}};
  for (const Case& c : cases) EXPECT_EQ(categorical_sides(c.keys), c.sides);
  EXPECT_EQ(continuous_sides(3), 6);
}

}  // namespace
}  // namespace pellar::core::algorithms
