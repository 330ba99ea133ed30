#include "engine/implementations/test_recommenders/id_confirmation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace pellar::engine::implementations::test_recommenders {
namespace {

TEST(IdConfirmation, DecidesByNameKindAndWholeTableShare) {
  struct Case {
    IdCandidate column;
    bool confirmed;
  };
  const Case cases[] = {
      {{4000, 4000, false, false}, true},   // every row distinct
      {{3960, 4000, false, false}, true},   // a real id with a few repeats
      {{3600, 4000, false, false}, false},  // exactly at the threshold is not above it
      {{900, 4000, false, false}, false},   // a few hundred values repeated throughout
      {{2100, 4000, true, false}, true},    // named as an id by the user
      {{900, 4000, true, false}, false},    // named as an id, yet repeated throughout: another table's key
      {{2000, 4000, true, false}, false},   // exactly at the key share is not above it
      {{4000, 4000, false, true}, false},   // distinct date-times identify no record
      {{4000, 4000, true, true}, true},     // unless the user names them an id
      {{0, 0, false, false}, false},        // a table without rows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(confirmed_identifier(c.column, 0.9), c.confirmed)
        << c.column.distinct << "/" << c.column.rows << " named " << c.column.named_as_id << " times "
        << c.column.holds_times;
  }
}

TEST(ChanceRepeats, PairsThatAgreeOnEveryIndependentColumn) {
  using Counts = std::vector<std::vector<std::int64_t>>;
  // One column: the pairs that agree on it (2 of the 6 pairs of 4 rows).
  EXPECT_DOUBLE_EQ(expected_chance_repeats(Counts{{2, 2}}, 4), 2.0);
  // A constant column agrees on every pair and changes nothing.
  EXPECT_DOUBLE_EQ(expected_chance_repeats(Counts{{2, 2}, {4}}, 4), 2.0);
  // Two independent halves of agreeing pairs: a third of a third of the 6 pairs.
  EXPECT_DOUBLE_EQ(expected_chance_repeats(Counts{{2, 2}, {2, 2}}, 4), 6.0 / 9.0);
  // A column of distinct values (an identifier) repeats nothing.
  EXPECT_EQ(expected_chance_repeats(Counts{{1, 1, 1, 1}, {4}}, 4), 0.0);
  EXPECT_EQ(expected_chance_repeats(Counts{}, 1), 0.0);
  // Three columns of 62, 20 and 3 equally common values over 2000 rows: about 610 pairs,
  // so one repeated row is no finding there; a fourth column of distinct identifiers takes
  // it to none.
  const auto uniform = [](std::int64_t values, std::int64_t rows) {
    std::vector<std::int64_t> counts(static_cast<std::size_t>(values), rows / values);
    counts[0] += rows % values;
    return counts;
  };
  const Counts features{uniform(62, 2000), uniform(20, 2000), uniform(3, 2000)};
  EXPECT_TRUE(repeats_expected(features, 2000));
  EXPECT_NEAR(expected_chance_repeats(features, 2000), 2000.0 * 1999.0 / 2.0 / (62.0 * 20.0 * 3.0), 60.0);
  const Counts with_ids{uniform(62, 2000), uniform(20, 2000), uniform(3, 2000), uniform(2000, 2000)};
  EXPECT_FALSE(repeats_expected(with_ids, 2000));
}

// Seeded draws below a bound, the same on every platform.
struct Draws {
  std::uint64_t state;
  std::int64_t operator()(std::int64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((state >> 33) % static_cast<std::uint64_t>(bound));
  }
};

// The table with its first `planted` rows repeated at its end.
std::vector<std::vector<std::int64_t>> with_repeats(std::vector<std::vector<std::int64_t>> codes,
                                                    std::int64_t planted) {
  for (std::int64_t p = 0; p < planted; ++p) {
    for (auto& column : codes) column.push_back(column[static_cast<std::size_t>(p)]);
  }
  return codes;
}

// The features of orders merged with their accounts: the account's region and total are
// functions of the account, a scaled amount a function of the amount. Two orders of one
// account with the same amount in cents are then a repeated row about once in such a table.
std::vector<std::vector<std::int64_t>> merged_orders(std::int64_t orders, std::int64_t accounts, bool with_ids,
                                                     std::int64_t planted) {
  std::vector<std::vector<std::int64_t>> codes(with_ids ? 5 : 4);
  Draws next{7};
  for (std::int64_t r = 0; r < orders; ++r) {
    const std::int64_t account = next(accounts);
    const std::int64_t amount = next(3500);
    codes[0].push_back(account);          // the account's total
    codes[1].push_back(account % 3);      // its region
    codes[2].push_back(amount);           // the order's amount
    codes[3].push_back(amount * 2 + 1);   // scaled from it
    if (with_ids) codes[4].push_back(r);  // the order id
  }
  return with_repeats(std::move(codes), planted);
}

// Sales of 40 products beside their quantity and the discount taken off the product's
// price, what was paid being one of `cents` amounts: the discount is a function of the
// price and of the amount paid, which the table does not hold, so its values are many and
// each repeats only within one price. Two sales of one product at one quantity and one amount
// are then a repeated row about 600 * 599 / 2 / 40 / 5 / 600 = 1.5 times in 600 sales.
std::vector<std::vector<std::int64_t>> discounted_sales(std::int64_t sales, std::int64_t cents, bool with_ids,
                                                        std::int64_t planted) {
  std::vector<std::vector<std::int64_t>> codes(with_ids ? 4 : 3);
  Draws next{11};
  for (std::int64_t r = 0; r < sales; ++r) {
    const std::int64_t product = next(40);
    codes[0].push_back(product);                        // its price
    codes[1].push_back(next(5));                        // the quantity
    codes[2].push_back(product * cents + next(cents));  // the discount off the price
    if (with_ids) codes[3].push_back(r);                // the sale id
  }
  return with_repeats(std::move(codes), planted);
}

// Loans of applicants of 49 ages in 4 regions with one of `incomes` incomes, the age scaled
// into a score, and a fifth column: the income per year of age (one value for each age and
// income) or a free amount. Two loans of one age, region and income are a repeated row about
// rows * (rows - 1) / 2 / 4 / 49 / incomes times in such a table.
std::vector<std::vector<std::int64_t>> loans(std::int64_t rows, std::int64_t incomes, bool per_year,
                                             std::int64_t planted) {
  std::vector<std::vector<std::int64_t>> codes(5);
  Draws next{23};
  for (std::int64_t r = 0; r < rows; ++r) {
    const std::int64_t age = next(49);
    const std::int64_t income = next(incomes);
    codes[0].push_back(age);
    codes[1].push_back(next(4));  // the region
    codes[2].push_back(income);
    codes[3].push_back(age * 3 + 1);  // the score
    codes[4].push_back(per_year ? age * incomes + income : next(std::int64_t{1} << 40));
  }
  return with_repeats(std::move(codes), planted);
}

TEST(ChanceRepeats, ColumnsThatAreFunctionsOfOthersDoNotShrinkTheChance) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::int64_t>> codes;
    bool expected;
  };
  const Case cases[] = {
      // 2400 orders of 600 accounts: about 1.4 repeated pairs by chance (the independent
      // estimate over the four columns gives far less).
      {"orders merged with accounts", merged_orders(2400, 600, false, 0), true},
      // Fifty repeated orders with their ids: the ids are distinct over the distinct rows.
      {"the same with order ids and planted repeats", merged_orders(2400, 600, true, 50), false},
      // Fewer orders per account: no repeat expected.
      {"one order in a hundred accounts", merged_orders(400, 20000, false, 0), false},
      // A fine column that follows from a coarse one and an amount the table lacks: the
      // coarse column's many agreeing pairs tell how often the fine one repeats within it.
      {"discounts off the prices of the products sold", discounted_sales(600, 600, false, 0), true},
      {"the same with sale ids and planted repeats", discounted_sales(600, 600, true, 20), false},
      // Amounts paid a hundred times finer: no repeat expected.
      {"discounts of finer amounts", discounted_sales(600, 60000, false, 0), false},
      // A column worked out from two others: about 5 repeated pairs by chance, and about 16
      // pairs of distinct rows that agree on the age and the income, and on the income per year.
      {"incomes per year of age", loans(1700, 1400, true, 0), true},
      // About 1.2 by chance, the income per year told from the few pairs that agree on both.
      {"incomes per year of age among finer incomes", loans(1700, 6000, true, 0), true},
      // The same with a free amount: no repeat expected, planted repeats not either.
      {"a free amount beside the age and the income", loans(1700, 1400, false, 0), false},
      {"a free amount among finer incomes", loans(1700, 6000, false, 0), false},
      {"a free amount with planted repeats", loans(1700, 6000, false, 30), false},
  };
  for (const Case& c : cases) {
    const auto rows = static_cast<std::int64_t>(c.codes.front().size());
    EXPECT_EQ(repeats_expected_by_codes(c.codes, rows), c.expected) << c.name;
  }
  const auto plain = merged_orders(2400, 600, false, 0);
  EXPECT_NEAR(expected_repeats_of_distinct_rows(plain), 2400.0 * 2399.0 / 2.0 / 600.0 / 3500.0, 0.5);
  EXPECT_NEAR(expected_repeats_of_distinct_rows(discounted_sales(600, 600, false, 0)),
              600.0 * 599.0 / 2.0 / 40.0 / 5.0 / 600.0, 0.75);
  // A table whose columns could not be coded repeats its rows; one of distinct rows does not.
  EXPECT_TRUE(repeats_expected_by_codes({}, 10));
  EXPECT_FALSE(repeats_expected_by_codes(std::vector<std::vector<std::int64_t>>{{0, 1, 2, 3}}, 4));
}

TEST(ChanceRepeats, AColumnWorkedOutFromTwoOthersAddsNothing) {
  // The income per year adds nothing to the chance that the age, the region and the income give.
  EXPECT_NEAR(expected_repeats_of_distinct_rows(loans(1700, 1400, true, 0)), 1700.0 * 1699.0 / 2.0 / 4 / 49 / 1400,
              1.5);

  // Two fine columns on which one or two pairs of 2000 rows agree, a free column of three
  // values made to agree on them, or to differ, and one of four values on which they differ:
  // the free column agrees on so few pairs by chance often enough, and keeps its share of a
  // third either way.
  std::vector<std::vector<std::int64_t>> looks_fixed(4);
  Draws next{5};
  Draws other{9};
  for (int r = 0; r < 2000; ++r) {
    looks_fixed[0].push_back(next(1200));
    looks_fixed[1].push_back(next(1200));
    looks_fixed[2].push_back(next(3));
    looks_fixed[3].push_back(other(4));
  }
  auto differs = looks_fixed;
  int agreeing = 0;
  for (std::size_t r = 0; r < 2000; ++r) {
    for (std::size_t q = 0; q < r; ++q) {
      if (looks_fixed[0][q] != looks_fixed[0][r] || looks_fixed[1][q] != looks_fixed[1][r]) continue;
      ++agreeing;
      looks_fixed[2][r] = looks_fixed[2][q];
      differs[2][r] = (differs[2][q] + 1) % 3;
      looks_fixed[3][r] = differs[3][r] = (looks_fixed[3][q] + 1) % 4;
    }
  }
  ASSERT_GE(agreeing, 1);
  ASSERT_LE(agreeing, 2);
  const double looking = expected_repeats_of_distinct_rows(looks_fixed);
  const double differing = expected_repeats_of_distinct_rows(differs);
  EXPECT_GT(differing, 0.05);
  EXPECT_NEAR(looking / differing, 1.0, 0.1);
}

}  // namespace
}  // namespace pellar::engine::implementations::test_recommenders
