#include "spark/datasets/column_guess.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace pellar::spark::datasets {
namespace {

using plans::Cell;

TEST(ColumnGuess, SplitsColumnsByTypeAndDistinctShare) {
  const std::vector<SchemaField> fields = {{"z", "string"}, {"x", "double"},  {"a", "integer"},
                                           {"b", "long"},   {"d", "decimal"}, {"y", "boolean"}};
  const ColumnGuessPlan guess = column_guess_plan(fields);
  EXPECT_EQ(guess.counted, (std::vector<std::string>{"a", "b", "d"}));
  // Present and distinct values per counted column: 5 codes among 10,000 present values
  // repeat; 10 among 10,000 do not (0.001 of them); 9 among 9,500 present values do, the
  // missing cells taking no part; 40 or 50 distinct whole numbers are numbers at any length;
  // a frame without rows leaves its numbers continuous.
  const auto [categorical, continuous] =
      column_guess_from(guess, {Cell::whole(10000), Cell::whole(10000), Cell::whole(5), Cell::whole(10000),
                                Cell::whole(10), Cell::whole(9500), Cell::whole(9)});
  EXPECT_EQ(categorical, (std::vector<std::string>{"a", "d", "y", "z"}));
  EXPECT_EQ(continuous, (std::vector<std::string>{"b", "x"}));
  const auto [wide, numbers] =
      column_guess_from(guess, {Cell::whole(10'000'000), Cell::whole(10'000'000), Cell::whole(40),
                                Cell::whole(10'000'000), Cell::whole(2), Cell::whole(10'000'000), Cell::whole(50)});
  EXPECT_EQ(wide, (std::vector<std::string>{"b", "y", "z"}));
  EXPECT_EQ(numbers, (std::vector<std::string>{"a", "d", "x"}));
  const auto [none, all] = column_guess_from(guess, {Cell::whole(0), Cell::whole(0), Cell::whole(0), Cell::whole(0),
                                                     Cell::whole(0), Cell::whole(0), Cell::whole(0)});
  EXPECT_EQ(none, (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "d", "x"}));
}

TEST(ColumnGuess, FindsColumnsThatIdentifyEveryRowAfterTheKindsCells) {
  // Types interleaved: the id guess's cells list the integral columns first, then the texts.
  const std::vector<SchemaField> fields = {{"id", "long"},       {"key", "string"},   {"code", "integer"},
                                           {"city", "string"},   {"price", "double"}, {"gappy", "long"},
                                           {"amount", "decimal"}};
  const IdGuessPlan ids = id_guess_plan(fields);
  EXPECT_EQ(ids.integral, (std::vector<std::string>{"id", "code", "gappy"}));
  EXPECT_EQ(ids.texts, (std::vector<std::string>{"key", "city"}));
  ASSERT_EQ(ids.aggregates.size(), 10U);
  // In one job with the kinds guess of `code` alone, its cells come after the guess's own.
  const ColumnGuessPlan kinds = column_guess_plan({{"code", "integer"}}, ids.aggregates);
  EXPECT_EQ(kinds.cells, 3U);
  // 1,000 rows: `id` holds 1,000 distinct values; `code` 10; `gappy` misses a row; every `key`
  // is written as an identifier (its distinct values still to count), one `city` is not.
  const plans::Row row = {Cell::whole(1000), Cell::whole(1000), Cell::whole(10),  Cell::whole(1000), Cell::whole(1000),
                          Cell::whole(1000), Cell::whole(10),   Cell::whole(999), Cell::whole(999),  Cell::whole(1000),
                          Cell::whole(1000), Cell::whole(1000), Cell::whole(999)};
  const IdGuess found = id_guess_from(ids, row, kinds.cells);
  EXPECT_EQ(found.rows, 1000);
  EXPECT_EQ(found.identifying, (std::vector<std::string>{"id"}));
  EXPECT_EQ(found.texts_to_count, (std::vector<std::string>{"key"}));
  // A single row identifies nothing.
  plans::Row one(row.size(), Cell::whole(1));
  const IdGuess single = id_guess_from(ids, one, kinds.cells);
  EXPECT_TRUE(single.identifying.empty() && single.texts_to_count.empty());
}

TEST(ColumnGuess, KeepsColumnsThatRepeatAFewValuesForTheCountOfDistinctRows) {
  const IdGuessPlan ids = id_guess_plan({{"id", "long"}, {"code", "integer"}, {"gappy", "long"}});
  // 1,000 rows, ten of them copies: `id` holds 990 distinct values, `code` 10, `gappy` misses
  // a row. Only `id` may identify the records, once the distinct rows are counted.
  const plans::Row row = {Cell::whole(1000), Cell::whole(1000), Cell::whole(990), Cell::whole(1000),
                          Cell::whole(10),   Cell::whole(999),  Cell::whole(990)};
  const IdGuess found = id_guess_from(ids, row, 1);
  EXPECT_TRUE(found.identifying.empty());
  EXPECT_EQ(found.repeating, (std::vector<std::pair<std::string, std::int64_t>>{{"id", 990}}));
  EXPECT_TRUE(repeats_as_copies(1000, 990));
  EXPECT_FALSE(repeats_as_copies(1000, 1000));
  EXPECT_FALSE(repeats_as_copies(1000, 500));
}

TEST(ColumnGuess, ReadsWidthBucketCountsInOrder) {
  const std::vector<plans::Row> rows = {
      {Cell::whole(3), Cell::whole(4)}, {Cell::whole(1), Cell::whole(2)}, {Cell::whole(9), Cell::whole(7)}};
  EXPECT_EQ(width_bucket_counts(rows, 4), (std::vector<std::int64_t>{2, 0, 4, 0}));
}

}  // namespace
}  // namespace pellar::spark::datasets
