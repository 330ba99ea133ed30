/*
 * Checks the bookkeeping around neighbour queries: row ids are sorted with their old positions,
 * looked-up ids are compared with the sorted ones, and answers arriving in batches are put back
 * into the order of the ids.
 */
#include "spark/metrics/neighbour_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/errors.hpp"

namespace pellar::spark::metrics {
namespace {

TEST(NeighbourRows, SortsIdsKeepingTheirPositions) {
  const std::vector<std::int64_t> ids{40, 7, 8589934592, 12};
  const SortedRowIds sorted = sort_row_ids(ids);
  EXPECT_EQ(sorted.ids, (std::vector<std::int64_t>{7, 12, 40, 8589934592}));
  // Entry i is where sorted id i stood in the input: 7 stood at 1, 12 at 3, 40 at 0.
  EXPECT_EQ(sorted.positions, (std::vector<std::int64_t>{1, 3, 0, 2}));
  // A repeated id would stand for two positions, so it is refused.
  EXPECT_THROW(sort_row_ids(std::vector<std::int64_t>{3, 5, 3}), common::Error);
}

TEST(NeighbourRows, ChecksLookedUpIds) {
  const std::vector<std::int64_t> sorted{2, 5, 9};
  EXPECT_NO_THROW(check_ids_found(sorted, std::vector<std::int64_t>{2, 0}, std::vector<std::int64_t>{9, 2}));
  struct Case {
    const char* name;
    std::vector<std::int64_t> at, ids;
  };
  // Id 4 falls at index 1, which holds 5; id 10 falls at index 3, one past the end, where there is
  // nothing to compare with.
  const std::vector<Case> missing = {
      {"between two ids", {1}, {4}},
      {"past the last", {3}, {10}},
  };
  for (const Case& c : missing) EXPECT_THROW(check_ids_found(sorted, c.at, c.ids), common::Error) << c.name;
}

TEST(NeighbourRows, GathersAnswersInAnyOrder) {
  const std::vector<std::int64_t> ids{100, 200, 300};
  NeighbourAnswers answers(ids, 2);
  answers.add(std::vector<std::int64_t>{300}, std::vector<std::int64_t>{0, 1});
  // With two neighbours per id the batch is flat: 200 gets {2, 0} and 100 gets {1, 2}.
  answers.add(std::vector<std::int64_t>{200, 100}, std::vector<std::int64_t>{2, 0, 1, 2});
  EXPECT_EQ(answers.take(), (std::vector<std::int64_t>{1, 2, 2, 0, 0, 1}));
}

TEST(NeighbourRows, RefusesAnswersOfChangedRows) {
  const std::vector<std::int64_t> ids{1, 2};
  {
    NeighbourAnswers answers(ids, 1);
    EXPECT_THROW(answers.add(std::vector<std::int64_t>{3}, std::vector<std::int64_t>{0}), common::Error);
  }
  {
    NeighbourAnswers answers(ids, 1);
    answers.add(std::vector<std::int64_t>{1}, std::vector<std::int64_t>{1});
    EXPECT_THROW(answers.add(std::vector<std::int64_t>{1}, std::vector<std::int64_t>{1}), common::Error);
  }
  {
    NeighbourAnswers answers(ids, 1);
    answers.add(std::vector<std::int64_t>{2}, std::vector<std::int64_t>{0});
    // Id 1 has had no answer yet.
    EXPECT_THROW(answers.take(), common::Error);
  }
  {
    NeighbourAnswers answers(ids, 2);
    // One neighbour arrives where two are due.
    EXPECT_THROW(answers.add(std::vector<std::int64_t>{1}, std::vector<std::int64_t>{0}), common::Error);
  }
}

}  // namespace
}  // namespace pellar::spark::metrics
