#include "core/snapshots/category_chance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pellar::core::snapshots {
namespace {

std::vector<std::int64_t> with_ones(std::vector<std::int64_t> counts, std::size_t ones) {
  counts.insert(counts.end(), ones, 1);
  return counts;
}

struct ChanceCase {
  const char* what;
  std::vector<std::int64_t> missing, unknown;
  CategorySide base, comparison;
  std::vector<std::size_t> found_missing, found_unknown;
};

TEST(CategoriesBeyondChance, FindsWhatTheOtherSidesSingletonsDoNotExplain) {
  const std::vector<ChanceCase> cases = {
      {"a short list: one typo'd row is found", {}, {1}, {1000, 0}, {1000, 0}, {}, {0}},
      {"a short list: every category the other lacks", {3}, {40, 2, 7}, {1000, 0}, {1000, 0}, {0}, {0, 2, 1}},
      // 10^5 draws a side from 10^6 codes: 90484 singletons a side, and 0.905 of each side's
      // rows hold a code the other lacks.
      {"two samples of a long list: as many unseen rows as the singletons say",
       with_ones({}, 90400),
       with_ones({}, 90400),
       {100000, 90484},
       {100000, 90484},
       {},
       {}},
      // A new code on 30000 rows, 70000 drawn from the list (65270 singletons): the code's rows
      // are set aside from the comparison's before its singletons say what the base may lack
      // (0.932 of the base's rows, as 65270 of 70000 expect).
      {"a new code on 30% of the rows of a long list",
       with_ones({}, 93200),
       with_ones({30000}, 63350),
       {100000, 90484},
       {100000, 65270},
       {},
       {0}},
      {"a category of the base on 30% of its rows, which the comparison lacks",
       with_ones({30000}, 63350),
       with_ones({}, 93200),
       {100000, 65270},
       {100000, 90484},
       {0},
       {}},
      {"the other side has no rows: every category", {3, 1}, {}, {4, 1}, {0, 0}, {0, 1}, {}},
      {"every row of the other side once: nothing is beyond chance", {50, 50}, {}, {100, 0}, {100, 100}, {}, {}},
      {"the same distinct ids on both sides but nine: every changed one",
       with_ones({}, 9),
       with_ones({}, 9),
       {900, 900},
       {900, 900},
       {0, 1, 2, 3, 4, 5, 6, 7, 8},
       {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"too few singletons on the other side to excuse anything", {1, 1}, {}, {3, 2}, {4, 2}, {0, 1}, {}},
      // A count column's tail: on each side of 20000 rows two values seen once and one twice,
      // and values both sides hold on as few as 4 and 5 rows. Its values one side alone holds,
      // on a row or two, are chance ((1/2)^2 = 0.25 that two rows of one value fall on one
      // side); a value on a dozen rows of one side is not ((1/2)^12 = 0.00024, against 0.05
      // shared by the side's three).
      {"a count's tail: its values one side alone holds on a row or two are chance",
       {1, 2},
       {1},
       {20000, 2, 1, 4},
       {20000, 2, 1, 5},
       {},
       {}},
      {"a count's tail: a value on a dozen rows of one side is found",
       {1, 12, 2},
       {},
       {20000, 2, 1, 4},
       {20000, 2, 1, 5},
       {1},
       {}},
      // A value on 5 rows of one side alone is beyond chance ((1/2)^5 = 0.03 < 0.05); a value
      // both hold on 12 of the base's rows (fewer than four times 5) is a tail that may hold
      // values below it on as few rows as chance gives one side alone: the comparison's one
      // row of a value the base lacks is chance. Where the values both hold are all common
      // (5000 rows or more), the list is short: its typo'd row is found.
      {"a tail shown by the rarest value both hold", {}, {1}, {20000, 0, 0, 12}, {20000, 1, 0, 1}, {}, {}},
      {"a short list of common categories: a typo'd row", {}, {1}, {20000, 0, 0, 5000}, {20000, 1, 0, 1}, {}, {0}},
      // 6 rows against 3: a category needs 5 of them to be beyond chance (C(6,5)/C(9,5) =
      // 0.048), more than a quarter of the side: too small to weigh, every category is found.
      {"a small table with a tail: every category", {1}, {}, {6, 1, 0, 2}, {3, 3, 0, 1}, {0}, {}},
      // A 70% part of 3000 distinct ids: the 900 it left out are chance (0.3 each), whichever
      // side the part is; a value on 40 rows of the whole that the part lacks is not
      // (0.3^40). Of as many rows as the whole, the part left nothing out: every id it lacks.
      {"a random part of a table of ids: the ids it left out",
       {},
       with_ones({}, 900),
       {2100, 2100},
       {3000, 3000},
       {},
       {}},
      {"a random part of a table of ids, as the comparison",
       with_ones({}, 900),
       {},
       {3000, 3000},
       {2100, 2100},
       {},
       {}},
      {"a part that lacks a value of 40 rows of the whole",
       {},
       with_ones({40}, 900),
       {2060, 2060},
       {3000, 2960},
       {},
       {0}},
      {"a part of as many rows: every id it lacks", {}, with_ones({}, 3), {3000, 2997}, {3000, 3000}, {}, {0, 1, 2}},
  };
  for (const ChanceCase& c : cases) {
    const CategoryFindings found = categories_beyond_chance(c.missing, c.unknown, c.base, c.comparison, 0.05);
    EXPECT_EQ(found.missing, c.found_missing) << c.what;
    EXPECT_EQ(found.unknown, c.found_unknown) << c.what;
  }
}

TEST(CategoriesBeyondChance, JudgesTheUnseenRowsOverTheSpreadOfTheDrawsAndOfTheEstimate) {
  // A tenth expected from 100 singletons of 1000 rows: variance 90 of the draws and 90 of the
  // estimate (Esty). scipy.stats.norm.sf((122 - 0.5 - 100) / sqrt(180)) = 0.0545 and
  // norm.sf((123 - 0.5 - 100) / sqrt(180)) = 0.0468: 123 unseen rows are beyond chance at
  // 0.05, 122 are not (nor 122 of 999 once one is set aside: 0.0536).
  // The base's 110 rows of values the comparison lacks are within what its singletons expect.
  const CategorySide base{1000, 100, 0};
  const std::vector<std::int64_t> missing = with_ones({}, 110);
  EXPECT_EQ(categories_beyond_chance(missing, with_ones({}, 122), base, {1000, 122, 0}, 0.05).unknown.size(), 0U);
  EXPECT_EQ(categories_beyond_chance(missing, with_ones({}, 123), base, {1000, 123, 0}, 0.05).unknown.size(), 1U);
}

TEST(CategoriesBeyondChance, TheLevelIsFamilyWiseOverBothSidesOfEveryFeature) {
  EXPECT_DOUBLE_EQ(category_level(0), 0.025);
  EXPECT_DOUBLE_EQ(category_level(1), 0.025);
  EXPECT_DOUBLE_EQ(category_level(10), 0.0025);
  EXPECT_DOUBLE_EQ(unseen_share({0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(unseen_share({100, 40}), 0.4);
  EXPECT_DOUBLE_EQ(unseen_share({100, kSingletonsToJudge - 1}), 0.0);
}

// The rows of the categories a cut takes, heaviest first.
std::vector<std::int64_t> taken_rows(const CategoryTally& tally, const TallyCut& cut) {
  std::vector<std::int64_t> rows;
  for (const auto& [held, categories] : tally.categories) {
    if (cut.rows == 0 || held < cut.rows) continue;
    rows.insert(rows.end(), static_cast<std::size_t>(held == cut.rows ? cut.at_rows : categories), held);
  }
  if (cut.missing) rows.push_back(tally.missing_rows);
  std::sort(rows.rbegin(), rows.rend());
  return rows;
}

// The rows of the categories found among `counts`, heaviest first.
std::vector<std::int64_t> found_rows(const std::vector<std::int64_t>& counts, const std::vector<std::size_t>& found) {
  std::vector<std::int64_t> rows;
  for (std::size_t position : found) rows.push_back(counts[position]);
  std::sort(rows.rbegin(), rows.rend());
  return rows;
}

struct TallyCase {
  const char* what;
  std::vector<std::int64_t> missing, unknown;                 // in the order the rows show them
  std::int64_t missing_value_base, missing_value_comparison;  // rows of a missing value one side alone holds
  CategorySide base, comparison;
};

TEST(TalliedBeyondChance, FindsWhatTheCategoriesOneByOneFind) {
  const std::vector<TallyCase> cases = {
      {"a short list: every category", {3}, {2, 40, 7}, 0, 0, {1000, 0}, {1000, 0}},
      {"a short list with a missing value on the comparison alone", {}, {5}, 0, 5, {1000, 0}, {1000, 0}},
      {"two samples of a long list: nothing",
       with_ones({2}, 90400),
       with_ones({}, 90400),
       0,
       0,
       {100000, 90484, 4500},
       {100000, 90484, 4500}},
      {"a new code on 30% of the rows",
       with_ones({}, 93200),
       with_ones({1, 30000}, 63350),
       0,
       0,
       {100000, 90484},
       {100000, 65270}},
      {"the same ids but nine changed", with_ones({}, 9), with_ones({}, 9), 0, 0, {900, 900}, {900, 900}},
      {"a missing value beside a long list",
       with_ones({}, 93200),
       with_ones({}, 63350),
       0,
       30000,
       {100000, 90484},
       {100000, 65270}},
  };
  for (const TallyCase& c : cases) {
    CategoryTally missing, unknown;
    for (std::int64_t rows : c.missing) ++missing.categories[rows];
    for (std::int64_t rows : c.unknown) ++unknown.categories[rows];
    missing.missing_rows = c.missing_value_base;
    unknown.missing_rows = c.missing_value_comparison;
    std::vector<std::int64_t> missing_counts = c.missing;
    std::vector<std::int64_t> unknown_counts = c.unknown;
    if (c.missing_value_base > 0) missing_counts.push_back(c.missing_value_base);
    if (c.missing_value_comparison > 0) unknown_counts.push_back(c.missing_value_comparison);
    const CategoryFindings one_by_one =
        categories_beyond_chance(missing_counts, unknown_counts, c.base, c.comparison, 0.05);
    const TalliedFindings tallied = tallied_beyond_chance(missing, unknown, c.base, c.comparison, 0.05);
    EXPECT_EQ(taken_rows(missing, tallied.missing), found_rows(missing_counts, one_by_one.missing)) << c.what;
    EXPECT_EQ(taken_rows(unknown, tallied.unknown), found_rows(unknown_counts, one_by_one.unknown)) << c.what;
  }
}

TEST(TalliedBeyondChance, CutsAmongCategoriesOfEqualRows) {
  // Nine changed ids of a column of ids: every one of the nine (the rows of each, once).
  CategoryTally changed;
  changed.categories[1] = 9;
  const TalliedFindings found = tallied_beyond_chance(changed, changed, {900, 900}, {900, 900}, 0.05);
  EXPECT_EQ(found.unknown.rows, 1);
  EXPECT_EQ(found.unknown.at_rows, 9);
  EXPECT_FALSE(found.unknown.missing);
  // A new code on 30000 rows of a long list: that one, none of the codes seen once.
  CategoryTally clean, planted;
  clean.categories[1] = 93200;
  planted.categories = {{1, 63350}, {30000, 1}};
  const TalliedFindings code = tallied_beyond_chance(clean, planted, {100000, 90484}, {100000, 65270}, 0.05);
  EXPECT_EQ(code.unknown.rows, 30000);
  EXPECT_EQ(code.unknown.at_rows, 1);
  EXPECT_EQ(code.missing.rows, 0);
}

TEST(CountIntegers, CountsTheRowsOfTheValuesOneSideAloneHolds) {
  const std::vector<std::int64_t> values = {4, 4, 9, 1, 4, 7};
  const CountedIntegers counted = count_integers(values, std::vector<std::int64_t>{4, 7, 3});
  EXPECT_EQ(counted.side.rows, 6);
  EXPECT_EQ(counted.side.singletons, 3);
  EXPECT_EQ(counted.counts, (std::vector<std::int64_t>{3, 1, 0}));
  EXPECT_EQ(counted.side.rarest_shared, 1);                                                     // 9 and 1, once each
  EXPECT_EQ(count_integers(values, std::vector<std::int64_t>{1, 7, 9}).side.rarest_shared, 3);  // 4 alone
}

}  // namespace
}  // namespace pellar::core::snapshots
