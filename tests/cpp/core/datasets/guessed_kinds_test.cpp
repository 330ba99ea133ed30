/*
 * Checks how a column's kind is guessed from a few facts about its values. number_facts reduces a
 * column to its present count, distinct count and wholeness, and guessed_kind decides from these
 * and from what the column holds. Two separate text rules are checked as well: whether a text is a
 * zero-padded code, and whether a text column's values repeat enough to name segments.
 */
#include "core/datasets/guessed_kinds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {
namespace {

struct KindCase {
  const char* what;
  ColumnHolds holds;
  // The facts are the present count, the distinct count and whether the values are whole.
  NumberFacts facts;
  GuessedKind kind;
};

TEST(GuessedKind, FollowsWhatTheValuesAre) {
  const NumberFacts none{};
  // Numbers become categories when they are whole, have at most 30 distinct values and a distinct
  // share below 0.001. For example, 5 / 5000 is exactly 0.001 and stays continuous, while 5 / 5001
  // is just below and becomes a category. A column with no present value is a category without a
  // share being needed.
  const std::vector<KindCase> cases = {
      {"dates are dates", ColumnHolds::kDates, none, GuessedKind::kDate},
      {"texts and truth values are categories", ColumnHolds::kOther, none, GuessedKind::kCategorical},
      {"a flag that repeats is a code", ColumnHolds::kNumbers, {100'000, 2, true}, GuessedKind::kCategorical},
      {"thirty codes that repeat", ColumnHolds::kNumbers, {1'000'000, 30, true}, GuessedKind::kCategorical},
      {"thirty-one whole numbers are numbers", ColumnHolds::kNumbers, {1'000'000, 31, true}, GuessedKind::kContinuous},
      {"ages at a fifth of the length", ColumnHolds::kNumbers, {200'000, 31, true}, GuessedKind::kContinuous},
      {"few values with fractions are numbers", ColumnHolds::kNumbers, {1'000'000, 3, false}, GuessedKind::kContinuous},
      {"codes that seldom repeat are numbers", ColumnHolds::kNumbers, {500, 2, true}, GuessedKind::kContinuous},
      {"at the share bound: numbers", ColumnHolds::kNumbers, {5'000, 5, true}, GuessedKind::kContinuous},
      {"below the share bound: a code", ColumnHolds::kNumbers, {5'001, 5, true}, GuessedKind::kCategorical},
      {"no present value: one category", ColumnHolds::kNumbers, {0, 0, true}, GuessedKind::kCategorical},
  };
  for (const KindCase& c : cases) EXPECT_EQ(guessed_kind(c.holds, c.facts), c.kind) << c.what;
}

// The same source drawn at two lengths: the facts differ in their counts, never in the kind.
TEST(GuessedKind, TheSameSourceGetsTheSameKindAtEveryLength) {
  for (const std::int64_t rows : {200'000, 1'000'000}) {
    // Reseeding for each length starts both runs from the same random sequence. Ages span up to 73
    // distinct values, above the limit of 30. Regions have 5, a share far below 0.001 at either
    // length even with a tenth of the cells missing.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> age(18, 90);
    std::uniform_int_distribution<int> region(0, 4);
    std::normal_distribution<double> income(50.0, 15.0);
    std::bernoulli_distribution gap(0.1);
    std::vector<double> ages, regions, incomes;
    for (std::int64_t row = 0; row < rows; ++row) {
      ages.push_back(gap(random) ? std::nan("") : age(random));
      regions.push_back(gap(random) ? std::nan("") : region(random));
      incomes.push_back(income(random));
    }
    const auto kind_of = [](std::vector<double> values) {
      return guessed_kind(ColumnHolds::kNumbers, number_facts(TableColumn::own_float64("c", std::move(values))));
    };
    EXPECT_EQ(kind_of(ages), GuessedKind::kContinuous) << rows;
    EXPECT_EQ(kind_of(regions), GuessedKind::kCategorical) << rows;
    EXPECT_EQ(kind_of(incomes), GuessedKind::kContinuous) << rows;
  }
}

TEST(NumberFacts, CountsPresentValuesTheirDistinctValuesAndWholeness) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const NumberFacts floats = number_facts(TableColumn::own_float64("f", {1.0, nan, 2.0, -0.0, 0.0, 2.0}));
  // The NaN is left out of the count, and the two zeros are one value, so the five present cells
  // hold 0, 1 and 2. The gap does not make the column fractional.
  EXPECT_EQ(floats.present, 5);
  EXPECT_EQ(floats.distinct, 3);
  EXPECT_TRUE(floats.whole);
  const NumberFacts fractions = number_facts(TableColumn::own_float64("f", {1.0, 1.5, nan}));
  EXPECT_EQ(fractions.present, 2);
  EXPECT_FALSE(fractions.whole);
  // An infinity counts as not whole, so it rules out the code reading of a column.
  EXPECT_FALSE(number_facts(TableColumn::own_float64("f", {1.0, std::numeric_limits<double>::infinity()})).whole);
  const NumberFacts integers = number_facts(TableColumn::own_int64("i", {3, 3, 4}));
  EXPECT_EQ(integers.present, 3);
  EXPECT_EQ(integers.distinct, 2);
  EXPECT_TRUE(integers.whole);
  // Distinct values are counted only as far as the rule needs them.
  std::vector<std::int64_t> many;
  for (std::int64_t i = 0; i < 1000; ++i) many.push_back(i);
  const NumberFacts spread = number_facts(TableColumn::own_int64("i", many));
  EXPECT_EQ(spread.present, 1000);
  // The exact count is left open, because counting may stop once the limit for codes is passed.
  // The present count must stay exact, since the share is taken from it.
  EXPECT_GT(spread.distinct, kMaxCodes);
}

TEST(ZeroPaddedCode, WholeNumbersWrittenWithALeadingZero) {
  // Surrounding blanks and a sign are skipped; what remains must be at least two digits, all of
  // them decimal, starting with 0. Read as a number, "02139" would become 2139 and lose its zero,
  // while a lone "0" loses nothing.
  const std::pair<const char*, bool> cases[] = {
      {"02139", true}, {"007", true},   {"00", true},   {" 0123 ", true}, {"-01", true},
      {"0", false},    {"2139", false}, {"0.5", false}, {"0x1f", false},  {"0e5", false},
      {"", false},     {"-", false},    {"01a", false}, {"1e05", false},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(zero_padded_code(text), code) << text;
}

TEST(NamesSegments, NotWhenMostCellsHoldAValueOfTheirOwn) {
  struct Case {
    LevelFacts facts;
    bool names;
  };
  // The facts are the present cells and the values that occur once. The bound is inclusive: 8000
  // of 16000 is half and still names segments, 8001 does not.
  const Case cases[] = {
      {{16000, 16000}, false},  // a distinct comment in every row
      {{16000, 15000}, false},  // an id written as text, a few repeated
      {{16000, 8001}, false},   // most rows hold a value of their own
      {{16000, 8000}, true},    // half the rows share their values
      {{16000, 3}, true},       // a few words, a typo on three rows
      {{16000, 0}, true},       // every value repeats
      {{0, 0}, true},           // nothing present: one level, its missing cells
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_segments(c.facts), c.names) << c.facts.present << " " << c.facts.singletons;
  }
}

}  // namespace
}  // namespace pellar::core::datasets
