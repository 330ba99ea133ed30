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
  // 10000 rows: 5 distinct values are few, 10 are not (0.001 of the rows).
  const auto [categorical, continuous] =
      column_guess_from(guess, {Cell::whole(10000), Cell::whole(5), Cell::whole(10), Cell::whole(9)});
  EXPECT_EQ(categorical, (std::vector<std::string>{"a", "d", "y", "z"}));
  EXPECT_EQ(continuous, (std::vector<std::string>{"b", "x"}));
  const auto [none, all] = column_guess_from(guess, {Cell::whole(0), Cell::whole(0), Cell::whole(0), Cell::whole(0)});
  EXPECT_EQ(none, (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "d", "x"}));
}

TEST(ColumnGuess, ReadsWidthBucketCountsInOrder) {
  const std::vector<plans::Row> rows = {
      {Cell::whole(3), Cell::whole(4)}, {Cell::whole(1), Cell::whole(2)}, {Cell::whole(9), Cell::whole(7)}};
  EXPECT_EQ(width_bucket_counts(rows, 4), (std::vector<std::int64_t>{2, 0, 4, 0}));
}

}  // namespace
}  // namespace pellar::spark::datasets
