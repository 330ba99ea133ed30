#include "core/algorithms/concept_classes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace pellar::core::algorithms {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ConceptClasses, EdgesAreLinearQuantilesOfThePresentValues) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::int64_t bins;
    std::vector<double> edges;
  };
  const Case cases[] = {
      {"no value present", {kNaN, kNaN}, 4, {}},
      {"one value", {3.0}, 3, {3.0, 3.0, 3.0}},
      // h = 4k/4 = k: the order statistics themselves, whatever the input order.
      {"order statistics", {5.0, 1.0, 4.0, 2.0, 3.0}, 4, {1.0, 2.0, 3.0, 4.0}},
      // h = 3k/2: 0, 1.5 -> halfway between the 2nd and 3rd values.
      {"interpolated", {0.0, 10.0, 20.0, 40.0}, 2, {0.0, 15.0}},
      {"missing values left out", {kNaN, 2.0, kNaN, 0.0, 1.0}, 2, {0.0, 1.0}},
      {"no bins", {1.0, 2.0}, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(concept_bin_edges(c.values, c.bins), c.edges) << c.name;
}

TEST(ConceptClasses, BinsCountTheEdgesAtOrBelowAValue) {
  const std::vector<double> edges{0.0, 1.0, 2.5};
  struct Case {
    double value;
    std::int64_t bin;
  };
  const Case cases[] = {{-1.0, 0}, {0.0, 1}, {0.5, 1}, {1.0, 2}, {2.4, 2}, {2.5, 3}, {9.0, 3}};
  for (const Case& c : cases) EXPECT_EQ(concept_bin(c.value, edges), c.bin) << c.value;
}

TEST(ConceptClasses, ClassesAreBinsLessOneOrNothingOutsideTheBins) {
  const std::vector<double> edges{0.0, 1.0, 2.0};
  const std::vector<double> values{0.0, kNaN, 1.5, 7.0};
  EXPECT_EQ(concept_bin_classes(values, edges, 3), (std::vector<std::int32_t>{0, -1, 1, 2}));
  // Below the first edge there is no bin; with fewer bins than edges the last ones overflow.
  EXPECT_EQ(concept_bin_classes(std::vector<double>{-0.5}, edges, 3), std::nullopt);
  EXPECT_EQ(concept_bin_classes(values, edges, 2), std::nullopt);
}

}  // namespace
}  // namespace pellar::core::algorithms
