#include "core/algorithms/contingency_sweep.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/measures/drift_kernels.hpp"

namespace pellar::core::algorithms {
namespace {

// Base rows (target, feature): (0,0) (1,0) (0,1) (0,1) and a row missing its target;
// comparison rows: (1,0) (1,0) (0,1) (1,1). Within feature class 0 the base's target shares
// are 0.5/0.5 and the comparison's 0/1; within class 1, 1/0 against 0.5/0.5.
struct SmallTables {
  std::vector<std::int32_t> x_target{0, 1, 0, 0, -1};
  std::vector<std::int32_t> x_feature{0, 0, 1, 1, 0};
  std::vector<std::int32_t> y_target{1, 1, 0, 1};
  std::vector<std::int32_t> y_feature{0, 0, 1, 1};
  ContingencyScoring scoring(ConceptDistance distance) const {
    ContingencyScoring out;
    out.x_target = x_target;
    out.x_feature = x_feature;
    out.y_target = y_target;
    out.y_feature = y_feature;
    out.targets = 2;
    out.features = 2;
    out.distance = distance;
    return out;
  }
};

TEST(ContingencyNodeScore, IsTheLastNotSmallerDistanceOverTheSharedFeatureClasses) {
  const SmallTables tables;
  const std::vector<double> base_low{0.5, 0.5}, comparison_low{0.0, 1.0};
  const std::vector<double> base_high{1.0, 0.0}, comparison_high{0.5, 0.5};
  struct Case {
    std::string name;
    std::vector<std::int64_t> x_rows;
    std::vector<std::int64_t> y_rows;
    std::optional<double> expected;
  };
  const double low = measures::jensen_shannon_distance(base_low, comparison_low);
  const double high = measures::jensen_shannon_distance(base_high, comparison_high);
  const Case cases[] = {
      {"every row", {0, 1, 2, 3, 4}, {0, 1, 2, 3}, low > high ? low : high},
      // Class 1 holds no comparison row: only class 0 is compared.
      {"one shared class", {0, 1, 2, 3}, {0, 1}, low},
      // The row missing its target counts nowhere: one base row is too few.
      {"one counted base row", {0, 4}, {0, 1, 2, 3}, std::nullopt},
      {"no comparison row", {0, 1, 2, 3}, {}, std::nullopt},
  };
  const ContingencyScoring scoring = tables.scoring(ConceptDistance::kJensenShannon);
  for (const Case& c : cases) {
    EXPECT_EQ(contingency_node_score(scoring, c.x_rows, c.y_rows), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace pellar::core::algorithms
