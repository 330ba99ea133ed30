/*
 * Checks how bucket edges are derived from a pair of samples and how one sample's values then
 * divide over given edges. The edge tests pass the shared constants kExpected and kActual through
 * numeric_bucket_edges, while the share test writes its edges out by hand, so it does not depend
 * on how edges are made. Changing a constant moves the expected values of several tests.
 */
#include "core/calculation_handlers/numeric_shares.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::calculation_handlers {
namespace {

const std::vector<double> kExpected = {1.0, 2.0, 3.0, 4.0};
// The NaN must count nowhere: it adds nothing to the pooled quantiles and is left out of the
// divisor of the shares.
const std::vector<double> kActual = {2.0, 4.0, NAN};

TEST(NumericBucketEdges, EachBucketTypeGivesItsEdges) {
  struct Case {
    const char* type;
    int bins;
    std::vector<double> edges;
  };
  // With "bins" the pooled range 1 to 4 is cut evenly: two buckets are (4 - 1) / 2 = 1.5 wide,
  // giving 1, 2.5, 4. With "fixed" the samples have no influence.
  const std::vector<Case> cases = {
      {"bins", 2, {1.0, 2.5, 4.0}},
      {"bins", 3, {1.0, 2.0, 3.0, 4.0}},
      // 1 2 2 3 4 4: the median lies between the third and fourth value.
      {"quantiles", 2, {1.0, 2.5, 4.0}},
      {"fixed", 4, {0.0, 25.0, 50.0, 75.0, 100.0}},
  };
  for (const Case& c : cases) {
    const std::vector<double> edges = numeric_bucket_edges(kExpected, kActual, c.bins, c.type);
    ASSERT_EQ(edges.size(), c.edges.size()) << c.type << " " << c.bins;
    for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_NEAR(edges[i], c.edges[i], 1e-12) << c.type << " " << i;
    // The outer edges are the range itself, so that the largest value is always counted.
    if (std::string(c.type) == "bins") {
      EXPECT_EQ(edges.back(), 4.0);
    }
  }
}

TEST(NumericBucketEdges, RefusesTooFewBucketsBeforeAnUnknownType) {
  struct Case {
    const char* type;
    int bins;
    std::string message;
  };
  // The middle case has both faults at once, which pins the order of the two checks.
  const std::vector<Case> cases = {
      {"bins", 0, "number_of_bins must be at least 1"},
      {"log", 0, "number_of_bins must be at least 1"},
      {"log", 3, "Unknown bucket type 'log': use 'bins', 'quantiles' or 'fixed' (edges 0 to 100)."},
  };
  for (const Case& c : cases) {
    try {
      numeric_bucket_edges(kExpected, kActual, c.bins, c.type);
      ADD_FAILURE() << c.type << " " << c.bins << " was accepted";
    } catch (const common::InvalidArgument& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(BucketShares, AreSharesOfThePresentValues) {
  const std::vector<double> edges = {1.0, 2.5, 4.0};
  EXPECT_EQ(bucket_shares(kExpected, edges), (std::vector<double>{0.5, 0.5}));
  // 2.0 falls in the first bucket and 4.0 in the closed last one, each being one of two present
  // values; dividing by all three entries would give a third.
  EXPECT_EQ(bucket_shares(kActual, edges), (std::vector<double>{0.5, 0.5}));
  // A value outside the edges is in no bucket but still among the present values.
  EXPECT_EQ(bucket_shares(std::vector<double>{1.0, 9.0, NAN, 3.0}, edges), (std::vector<double>{1.0 / 3, 1.0 / 3}));
  // With no present value there is nothing to divide by, so the result is empty and not a list of
  // zeros.
  EXPECT_TRUE(bucket_shares(std::vector<double>{NAN, NAN}, edges).empty());
  EXPECT_TRUE(bucket_shares({}, edges).empty());
}

}  // namespace
}  // namespace pellar::core::calculation_handlers
