#include "spark/datasets/column_guess.hpp"

#include <gtest/gtest.h>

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
  const auto [categorical, continuous] = column_guess_from(
      guess, {Cell::whole(10000), Cell::whole(10000), Cell::whole(5), Cell::whole(10000), Cell::whole(10),
              Cell::whole(9500), Cell::whole(9)});
  EXPECT_EQ(categorical, (std::vector<std::string>{"a", "d", "y", "z"}));
  EXPECT_EQ(continuous, (std::vector<std::string>{"b", "x"}));
  const auto [wide, numbers] = column_guess_from(
      guess, {Cell::whole(10'000'000), Cell::whole(10'000'000), Cell::whole(40), Cell::whole(10'000'000),
              Cell::whole(2), Cell::whole(10'000'000), Cell::whole(50)});
  EXPECT_EQ(wide, (std::vector<std::string>{"b", "y", "z"}));
  EXPECT_EQ(numbers, (std::vector<std::string>{"a", "d", "x"}));
  const auto [none, all] = column_guess_from(
      guess, {Cell::whole(0), Cell::whole(0), Cell::whole(0), Cell::whole(0), Cell::whole(0), Cell::whole(0),
              Cell::whole(0)});
  EXPECT_EQ(none, (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "d", "x"}));
}

TEST(ColumnGuess, LeavesOpenOnlyColumnsThatMayIdentifyEveryRow) {
  // Types interleaved: the aggregate's cells still list the integral columns first.
  const std::vector<SchemaField> fields = {{"id", "long"},     {"key", "string"},     {"code", "integer"},
                                           {"city", "string"}, {"price", "double"},   {"gappy", "long"},
                                           {"amount", "decimal"}};
  const IdGuessPlan guess = id_guess_plan(fields);
  EXPECT_EQ(guess.integral, (std::vector<std::string>{"id", "code", "gappy"}));
  EXPECT_EQ(guess.texts, (std::vector<std::string>{"key", "city"}));
  // 1,000 rows: `id` spans 1,000 values; `code` spans 10 (so it repeats); `gappy` has a gap;
  // every `key` is written as an identifier, one `city` is not.
  const plans::Row row = {Cell::whole(1000), Cell::whole(1000), Cell::real(5.0),   Cell::real(1004.0),
                          Cell::whole(1000), Cell::real(0.0),   Cell::real(9.0),   Cell::whole(999),
                          Cell::real(0.0),   Cell::real(5000.0), Cell::whole(1000), Cell::whole(1000),
                          Cell::whole(1000), Cell::whole(999)};
  const IdGuess open = id_guess_from(guess, row);
  EXPECT_EQ(open.rows, 1000);
  EXPECT_EQ(open.to_count, (std::vector<std::string>{"id", "key"}));
  // A single row identifies nothing.
  const plans::Row one = {Cell::whole(1), Cell::whole(1), Cell::real(3.0), Cell::real(3.0), Cell::whole(1),
                          Cell::real(1.0), Cell::real(1.0), Cell::whole(1), Cell::real(2.0), Cell::real(2.0),
                          Cell::whole(1), Cell::whole(1), Cell::whole(1), Cell::whole(1)};
  EXPECT_TRUE(id_guess_from(guess, one).to_count.empty());
}

TEST(ColumnGuess, ReadsWidthBucketCountsInOrder) {
  const std::vector<plans::Row> rows = {
      {Cell::whole(3), Cell::whole(4)}, {Cell::whole(1), Cell::whole(2)}, {Cell::whole(9), Cell::whole(7)}};
  EXPECT_EQ(width_bucket_counts(rows, 4), (std::vector<std::int64_t>{2, 0, 4, 0}));
}

}  // namespace
}  // namespace pellar::spark::datasets
