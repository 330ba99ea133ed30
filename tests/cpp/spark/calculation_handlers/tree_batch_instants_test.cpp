#include "spark/calculation_handlers/tree_batch_instants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pellar::spark::calculation_handlers {
namespace {

using plans::Cell;
using plans::Expr;
using plans::Row;

// Whether the plan calls the function `name` anywhere.
bool calls(const Expr& plan, const std::string& name) {
  if (plan.kind == Expr::Kind::kCall && plan.name == name) return true;
  return std::any_of(plan.args.begin(), plan.args.end(), [&](const Expr& arg) { return calls(arg, name); });
}

TEST(TreeBatchInstants, DatesAreInstantsAtTheirMidnights) {
  EXPECT_TRUE(instant_type("date"));
  EXPECT_TRUE(instant_type("timestamp"));
  EXPECT_TRUE(instant_type("timestamp_ntz"));
  EXPECT_FALSE(instant_type("string"));
  EXPECT_FALSE(instant_type("long"));
  // A date's instant is its day count at midnight, never read in the session's zone; a
  // timestamp's is the zone's wall clock.
  const InstantColumn date{"day", "", {{"day", "date"}}};
  const InstantColumn stamp{"day", "", {{"day", "timestamp"}}};
  const std::int64_t ranks[] = {0, 4};
  for (const Expr& plan : {instant_summary_plan(date), ranked_instants_plan(date, 5, ranks)}) {
    EXPECT_TRUE(calls(plan, "unix_date"));
    EXPECT_FALSE(calls(plan, "current_timezone"));
  }
  for (const Expr& plan : {instant_summary_plan(stamp), ranked_instants_plan(stamp, 5, ranks)}) {
    EXPECT_FALSE(calls(plan, "unix_date"));
    EXPECT_TRUE(calls(plan, "current_timezone"));
  }
}

TEST(TreeBatchInstants, ShareLandsSparksPercentileOnTheRankItself) {
  for (const std::int64_t present : {2, 3, 7, 49, 97, 1000, 2999, 123457}) {
    for (std::int64_t rank = 0; rank < present; rank += std::max<std::int64_t>(1, present / 97)) {
      const double share = rank_share(present, rank);
      EXPECT_GE(share, 0.0);
      EXPECT_LE(share, 1.0);
      // Spark's exact percentile reads the value at `(present - 1) * share`: the rank, or a hair
      // beside it.
      const double position = static_cast<double>(present - 1) * share;
      EXPECT_NEAR(position, static_cast<double>(rank), 1e-12 * static_cast<double>(present)) << present << " " << rank;
      if (rank == 0 || rank == present - 1) {
        EXPECT_EQ(position, static_cast<double>(rank));
      }
    }
  }
  EXPECT_EQ(rank_share(1, 0), 0.0);
}

TEST(TreeBatchInstants, OneValueOnlyAsTheDatasetTellsIt) {
  struct Case {
    InstantSummary summary;
    bool identical;
  };
  const std::vector<Case> cases = {
      {{5, 5, 10, 10}, true},                          // one instant
      {{5, 0, 0, 0}, true},                            // all missing
      {{5, 4, 10, 10}, false},                         // one instant and a missing one
      {{5, 5, 10, 11}, false}, {{0, 0, 0, 0}, false},  // no rows
  };
  for (const Case& c : cases) EXPECT_EQ(c.summary.identical(), c.identical);
  const InstantSummary read =
      instant_summary_from(Row{Cell::whole(4), Cell::whole(3), Cell::whole(-7), Cell::whole(1609459200000000)});
  EXPECT_EQ(read.rows, 4);
  EXPECT_EQ(read.present, 3);
  EXPECT_EQ(read.low, -7);
  EXPECT_EQ(read.high, 1609459200000000);
}

TEST(TreeBatchInstants, RankedInstantsAreWholeMicrosecondsInNanoseconds) {
  const Row row{Cell::listed({Cell::real(1609459200000000.0), Cell::real(1609545599999999.9999), Cell::real(-1.0)})};
  EXPECT_EQ(ranked_instants_from(row, 3), (std::vector<std::int64_t>{1609459200000000000, 1609545600000000000, -1000}));
  // A row that does not hold one instant per rank answers nothing.
  EXPECT_TRUE(ranked_instants_from(row, 2).empty());
  EXPECT_TRUE(ranked_instants_from(Row{Cell::listed({Cell::null()})}, 1).empty());
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
