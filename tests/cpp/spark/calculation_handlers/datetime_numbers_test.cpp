/*
 * Checks the plans that read a datetime column as numbers and summarise it, and the histogram
 * edges made from the resulting row. The plan checks look only at the expression tree, while the
 * edges are computed from a hand-made row, so no Spark session is involved.
 */
#include "spark/calculation_handlers/datetime_numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/datasets/bin_breakpoints.hpp"

namespace pellar::spark::calculation_handlers {
namespace {

using plans::Cell;
using plans::Expr;

TEST(DatetimeNumbers, BreakpointsAreScottsOverThePresentValuesOfBoth) {
  const double day = 86'400'000'000'000.0;
  // Cells go in as deviation, least, greatest, the order in which the statistics plan lists its
  // aggregates. In nanoseconds, the range spans 39 days.
  const plans::Row row = {Cell::real(9.5 * day), Cell::real(18'000 * day), Cell::real(18'039 * day)};
  core::datasets::CombinedFeatureStatistics statistics;
  statistics.samples = 1200;
  statistics.standard_deviation = 9.5 * day;
  statistics.minimum = 18'000 * day;
  statistics.maximum = 18'039 * day;
  const std::vector<double> edges = numbers_breakpoints_from(row, 1200);
  EXPECT_EQ(edges, core::datasets::histogram_bin_breakpoints(statistics, "scott"));
  // Stops the test before front(), which is undefined on an empty vector.
  ASSERT_GE(edges.size(), 2U);
  EXPECT_EQ(edges.front(), statistics.minimum);
}

TEST(DatetimeNumbers, ReadsDatesAndTimesAsNanosecondsAndBothSamplesTogether) {
  for (const char* type : {"date", "timestamp", "timestamp_ntz"}) {
    SCOPED_TRACE(type);
    const Expr plan = datetime_numbers_plan("signup", type);
    ASSERT_EQ(plan.kind, Expr::Kind::kMethod);
    EXPECT_EQ(plan.method, plans::Method::kSelect);
    EXPECT_EQ(plan.args.size(), 2U);
  }
  const Expr statistics = numbers_statistics_plan("signup");
  ASSERT_EQ(statistics.kind, Expr::Kind::kMethod);
  EXPECT_EQ(statistics.method, plans::Method::kAgg);
  EXPECT_EQ(statistics.args.size(), 4U);  // the union, then deviation, least and greatest value
  EXPECT_EQ(statistics.args.at(0).method, plans::Method::kUnion);
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
