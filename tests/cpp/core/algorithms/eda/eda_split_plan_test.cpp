/*
 * Checks how an exploratory tree picks its next split: which categories and thresholds become
 * candidates, which rows each sends left and right, how the two children are named, and which
 * candidate wins. The swept choice is compared with a slow search that builds both sides of each
 * candidate and scores them one at a time, for a KS and a Hellinger target. Missing values run
 * through most cases, since they can form a category candidate yet belong to neither side of a
 * split. The last test fixes what happens to a text column treated as continuous.
 */
#include "core/algorithms/eda/eda_split_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "core/algorithms/eda_sweep.hpp"

namespace pellar::core::algorithms::eda {
namespace {

// Copies the positions into a vector so that they can be compared with a literal list.
std::vector<std::int64_t> listed(const RowMask& mask) { return {mask.positions().begin(), mask.positions().end()}; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TreeColumn numeric_column(std::vector<double> values) {
  TreeColumn column;
  column.numeric = true;
  column.values = std::move(values);
  // Comes after the values are in place, since the order is that of the column's contents.
  column.reset_order();
  return column;
}

TEST(EdaSplitPlan, CategoryCandidatesInRowOrderWithMissingAsOneKey) {
  const TreeColumn column = numeric_column({2.0, kNaN, 1.0, 2.0, kNaN, 3.0, 1.0});
  const CategoryCandidates found = category_candidates(column, std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(found.first_rows, (std::vector<std::int64_t>{0, 1, 2, 5}));
  EXPECT_EQ(found.counts, (std::vector<std::int64_t>{2, 2, 2, 1}));
  ASSERT_EQ(found.keys.size(), 4U);
  // Checked apart from the other keys, because a NaN inside a vector would make an equality test
  // fail even when it is right.
  EXPECT_TRUE(std::isnan(found.keys[1]));
  const auto [left, right] = category_sides(column, RowMask::all(7), kNaN);
  EXPECT_EQ(left.count(), 0);  // no row equals a missing value, nor differs from it
  EXPECT_EQ(right.count(), 0);
  const auto [ones, others] = category_sides(column, RowMask::all(7), 1.0);
  EXPECT_EQ(listed(ones), (std::vector<std::int64_t>{2, 6}));
  EXPECT_EQ(listed(others), (std::vector<std::int64_t>{0, 3, 5}));  // a missing value is on neither side
}

TEST(EdaSplitPlan, ThresholdCandidates) {
  struct Case {
    std::vector<double> values;
    std::int64_t min_samples;
    bool searched;
    std::vector<double> candidates;
    std::vector<std::int64_t> rows;
    // The present values, and those at or below each candidate (the sizes of its sides).
    std::int64_t present;
    std::vector<std::int64_t> at_or_below;
  };
  // In the third case 3.0 stands in rows 1 and 3 and is listed with the first of them, giving rows
  // 0, 2, 1. In the last, the sorted values are 1 to 5 and the 1/5 quantile lies at place 0.8 of
  // 4, between 1 and 2, hence 1.8. Such cuts need not be values of any row, so that row list is
  // empty.
  const Case cases[] = {
      {{4.0, 4.0, 4.0}, 1, false, {}, {}, 3, {}},                                 // one value: nothing to split
      {{4.0, kNaN, 4.0}, 1, true, {4.0}, {0}, 2, {2}},                            // a missing value counts as one more
      {{1.0, 3.0, 2.0, 3.0}, 2, true, {1.0, 2.0, 3.0}, {0, 2, 1}, 4, {1, 2, 4}},  // one quantile: every value
      {{5.0, 1.0, 2.0, 3.0, 4.0}, 1, true, {1.8, 2.6, 3.4, 4.2}, {}, 5, {1, 2, 3, 4}},  // quantiles at 1/5 steps
  };
  for (const Case& c : cases) {
    const TreeColumn column = numeric_column(c.values);
    std::vector<std::int64_t> rows(c.values.size());
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = static_cast<std::int64_t>(r);
    const ThresholdCandidates found =
        threshold_candidates(column, rows, c.min_samples, static_cast<std::int64_t>(rows.size()));
    EXPECT_EQ(found.searched, c.searched);
    ASSERT_EQ(found.values.size(), c.candidates.size());
    // Quantiles are interpolated, so they are compared within rounding; the row and count lists
    // are whole numbers and must match exactly.
    for (std::size_t k = 0; k < c.candidates.size(); ++k) EXPECT_NEAR(found.values[k], c.candidates[k], 1e-12);
    EXPECT_EQ(found.rows, c.rows);
    EXPECT_EQ(found.present, c.present);
    EXPECT_EQ(found.at_or_below, c.at_or_below);
  }
  const TreeColumn column = numeric_column({1.0, kNaN, 3.0, 2.0});
  const auto [left, right] = threshold_sides(column, RowMask::all(4), 2.0);
  EXPECT_EQ(listed(left), (std::vector<std::int64_t>{0, 3}));
  EXPECT_EQ(listed(right), (std::vector<std::int64_t>{2}));
}

TEST(EdaSplitPlan, ChildRulesNameBothSides) {
  // The last argument says that the value is text, which puts it in quotes in the name. The
  // condition keeps it bare, as Paris.
  const ChildRules categorical = child_rules("", "city", true, "Paris", true);
  EXPECT_EQ(categorical.names[0], "city == \"Paris\"");
  EXPECT_EQ(categorical.names[1], "city != \"Paris\"");
  EXPECT_EQ(categorical.conditions[1].op, "!=");
  EXPECT_EQ(categorical.conditions[1].text, "Paris");
  EXPECT_TRUE(categorical.conditions[0].is_text);
  // A parent's rule goes in front, joined with "and", so a child's name spells out the whole path
  // to it.
  const ChildRules continuous = child_rules("city == \"Paris\"", "age", false, "42.5", false);
  EXPECT_EQ(continuous.names[0], "city == \"Paris\" and age <= 42.5");
  EXPECT_EQ(continuous.names[1], "city == \"Paris\" and age > 42.5");
  EXPECT_EQ(continuous.conditions[0].column, "age");
  EXPECT_FALSE(continuous.conditions[0].is_text);
  // A truth value or a number of a categorical column is written bare, as a filter reads it.
  const ChildRules truths = child_rules("", "senior", true, "False", false);
  EXPECT_EQ(truths.names[0], "senior == False");
  EXPECT_EQ(truths.names[1], "senior != False");
  EXPECT_EQ(child_rules("", "plan", true, "3", false).names[0], "plan == 3");
}

// The sweep's choice against scoring every candidate's two sides one after the other.
void expect_sweep_is_each_candidate(const EdaShared& shared, std::int64_t rows, unsigned seed) {
  std::mt19937 engine(seed);
  std::vector<double> a, b, c;
  for (std::int64_t row = 0; row < rows; ++row) {
    const int v = std::uniform_int_distribution<int>(0, 40)(engine);
    // Of the values 0 to 40, the multiples of 13 (0, 13, 26 and 39) become missing.
    a.push_back(v % 13 == 0 ? kNaN : static_cast<double>(v));
    // Category 3 sits on every fourth row, the rows whose target the calling test raises by 3, so
    // this column carries a real difference.
    b.push_back(static_cast<double>(row % 4 == 0 ? 3 : std::uniform_int_distribution<int>(0, 2)(engine)));
    // This column is marked as skipped below, and the slow search leaves it out too, so choosing
    // it would fail the test.
    c.push_back(static_cast<double>(row % 3));
  }
  // Row 5 belongs to the node, so the missing value becomes a candidate of its own. Both its sides
  // are empty, yet it counts among the splits compared.
  b[5] = kNaN;
  const TreeColumn ca = numeric_column(a), cb = numeric_column(b), cc = numeric_column(c);
  const std::vector<const TreeColumn*> columns = {&ca, &cb, &cc};
  const std::vector<EdaColumnKind> kinds = {EdaColumnKind::kContinuous, EdaColumnKind::kCategorical,
                                            EdaColumnKind::kSkipped};
  const std::vector<std::string> names = {"a", "b", "c"};
  std::vector<std::int64_t> positions;
  for (std::int64_t row = 0; row < rows; ++row) {
    // Leaves out one row in five, so the node is smaller than the table: 48 of 60 rows, or 4800 of
    // 6000. A mix-up of node size and table size would then show.
    if (row % 5 != 1) positions.push_back(row);
  }
  const RowMask node_rows = RowMask::from_positions(rows, positions);
  const std::int64_t n = node_rows.count();
  const SweptSplit best = swept_best_split(shared, columns, kinds, names, {node_rows, 5, n, rows});

  double expected = -std::numeric_limits<double>::infinity();
  // No column has this index, so it cannot pass for a real choice if no candidate is taken.
  std::size_t expected_column = 99;
  double expected_value = 0.0;
  std::int64_t compared = 0;
  std::int64_t scored = 0;
  // Counts the candidate before looking at its sides. One whose sides are not scored keeps the
  // score 0, which still beats the starting minus infinity.
  auto consider = [&](const RowMask& left, const RowMask& right, std::size_t j, double value) {
    ++compared;
    double s = 0.0;
    if (eda_sides_scored(left.count(), right.count())) {
      scored += 2;
      s = eda_split_score(left.count(), right.count(), side_distance(shared, left, rows),
                          side_distance(shared, right, rows), 5, rows);
    }
    // Strictly greater, so on a tie the earlier candidate stays: thresholds of the first column
    // come before the categories of the second. The sweep has to settle ties the same way.
    if (s > expected) {
      expected = s;
      expected_column = j;
      expected_value = value;
    }
  };
  const ThresholdCandidates cuts = threshold_candidates(ca, positions, 5, n);
  for (const double t : cuts.values) {
    const auto [left, right] = threshold_sides(ca, node_rows, t);
    consider(left, right, 0, t);
  }
  const CategoryCandidates groups = category_candidates(cb, positions);
  for (const double key : groups.keys) {
    const auto [left, right] = category_sides(cb, node_rows, key);
    consider(left, right, 1, key);
  }
  EXPECT_EQ(best.splits_compared, compared);
  EXPECT_EQ(best.scored_sides, scored);
  EXPECT_NEAR(best.score, expected, 1e-12);
  ASSERT_TRUE(best.column.has_value());
  EXPECT_EQ(*best.column, expected_column);
  // The winning value comes either as a row that holds it or as a number, such as a quantile that
  // no row need hold.
  const double chosen =
      best.value_row ? columns[*best.column]->values[static_cast<std::size_t>(*best.value_row)] : best.value;
  EXPECT_DOUBLE_EQ(chosen, expected_value);
}

TEST(EdaSplitPlan, SweptBestSplitIsTheBestCandidateScoredAlone) {
  for (const std::int64_t rows : {60, 6000}) {  // one column at a time, and several at once
    std::mt19937 engine(3);
    std::vector<double> y;
    std::vector<std::int64_t> codes;
    for (std::int64_t row = 0; row < rows; ++row) {
      // The draw gives 0 to 5 and every fourth row gets 3 more, so values run from 0 to 8; taken
      // modulo 4 they fit the four categories of the Hellinger target.
      const int v = std::uniform_int_distribution<int>(0, 5)(engine) + (row % 4 == 0 ? 3 : 0);
      y.push_back(static_cast<double>(v));
      codes.push_back(v % 4);
    }
    EdaShared ks;
    ASSERT_TRUE(set_ks_target(ks, y));
    expect_sweep_is_each_candidate(ks, rows, 17);
    EdaShared hellinger;
    set_hellinger_target(hellinger, codes, 4);
    expect_sweep_is_each_candidate(hellinger, rows, 19);
  }
}

TEST(EdaSplitPlan, ContinuousColumnOfTextsIsATypeError) {
  EdaShared ks;
  ASSERT_TRUE(set_ks_target(ks, std::vector<double>{1.0, 2.0, 3.0}));
  TreeColumn texts;
  // Holds codes into two categories and no numbers, so there is nothing to put a threshold on.
  texts.encoded = true;
  texts.codes = {0, 1, 0};
  texts.categories = 2;
  texts.reset_order();
  const std::vector<const TreeColumn*> columns = {&texts};
  const std::vector<EdaColumnKind> kinds = {EdaColumnKind::kContinuous};
  const std::vector<std::string> names = {"city"};
  const RowMask all = RowMask::all(3);
  EXPECT_THROW(swept_best_split(ks, columns, kinds, names, {all, 1, 3, 3}), common::TypeMismatch);
  // The same column marked as skipped raises no error: its type matters only when it is to be
  // split. With no column left, the result names none and compares nothing.
  const std::vector<EdaColumnKind> none = {EdaColumnKind::kSkipped};
  const SweptSplit nothing = swept_best_split(ks, columns, none, names, {all, 1, 3, 3});
  EXPECT_FALSE(nothing.column.has_value());
  EXPECT_EQ(nothing.splits_compared, 0);
}

}  // namespace
}  // namespace pellar::core::algorithms::eda
