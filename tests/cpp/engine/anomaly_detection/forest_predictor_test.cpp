/*
 * Covers the forest model, from prediction and its JSON form to the refusal of broken trees, and
 * the helpers that draw parameters and pick the fastest candidate. The model is a small hand-made
 * forest whose answers can be worked out by hand.
 */
#include "engine/anomaly_detection/detectors/forest_predictor.hpp"

#include <gtest/gtest.h>

#include <set>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"

namespace pellar::engine::anomaly_detection::detectors {
namespace {

// One split on feature 1 at 0.1 (a threshold between two single-precision values).
ForestModel stump() {
  ForestModel model;
  model.feature_names = {"a", "b"};
  // The arrays hold, per node, left child, right child, feature, threshold and value. Node 0 sends
  // rows to node 1 (value 10) or node 2 (value 20), and a child of -1 marks a leaf.
  model.trees.push_back({{1, -1, -1}, {2, -1, -1}, {1, -2, -2}, {0.1, -2.0, -2.0}, {0.0, 10.0, 20.0}});
  // A tree that is a single leaf adds 4 for every row.
  model.trees.push_back({{-1}, {-1}, {-2}, {-2.0}, {4.0}});
  return model;
}

TEST(ForestPredictor, ComparesInSinglePrecisionAndAveragesTheTrees) {
  ForestModel model = stump();
  // 0.1 as a double rounds up to a float above the threshold 0.1: the right branch.
  std::vector<double> rows = {0.0, 0.09, 0.0, 0.1, 0.0, 0.2};
  // Rows lie one after another, two values each. The left branch gives (10 + 4) / 2 = 7, the right
  // (20 + 4) / 2 = 12.
  EXPECT_EQ(model.predict(rows, 3), (std::vector<double>{7.0, 12.0, 12.0}));
  EXPECT_THROW(model.predict(rows, 2), common::InvalidArgument);
}

TEST(ForestPredictor, FileFormRoundTripsAndRefusesForeignData) {
  ForestModel model = stump();
  ForestModel back = ForestModel::from_json(model.to_json());
  EXPECT_EQ(back.feature_names, model.feature_names);
  EXPECT_EQ(back.predict({0.0, 0.05}, 1), model.predict({0.0, 0.05}, 1));
  nlohmann::ordered_json bad = model.to_json();
  // The root becomes its own left child, so a walk down that side would never reach a leaf.
  bad["trees"][0]["children_left"][0] = 0;  // a loop
  EXPECT_THROW(ForestModel::from_json(bad), common::InvalidArgument);
  bad = model.to_json();
  bad["trees"][0]["feature"][0] = 5;  // no such feature
  EXPECT_THROW(ForestModel::from_json(bad), common::InvalidArgument);
  EXPECT_THROW(ForestModel::from_json(nlohmann::ordered_json::array()), common::InvalidArgument);
}

TEST(ParameterDraws, IntegerRangesAndTheFastestCandidate) {
  common::Pcg64 generator(42);
  auto drawn = draw_parameters(generator, {{"lam", 0.2, 3.5}, {"mu", 2.5, 7.2}, {"k", 5.0, 15.0}}, 4000);
  // The range 0.2 to 3.5 widens to whole numbers but starts no lower than 1, giving 1 to 4; 2.5 to
  // 7.2 gives 2 to 8. With 4000 draws every value turns up.
  EXPECT_EQ(std::set<double>(drawn[0].begin(), drawn[0].end()), (std::set<double>{1, 2, 3, 4}));
  EXPECT_EQ(std::set<double>(drawn[1].begin(), drawn[1].end()), (std::set<double>{2, 3, 4, 5, 6, 7, 8}));
  for (double k : drawn[2]) EXPECT_TRUE(k >= 5.0 && k < 15.0);
  EXPECT_THROW(draw_parameters(generator, {{"lam", 0.0, 0.0}}, 1), common::InvalidArgument);
  // Of two equal minima the first index wins; a time equal to the limit is not below it, hence -1
  // next.
  EXPECT_EQ(fastest_below({3.0, 2.0, 1.0, 1.0}, 3.0), 2);
  EXPECT_EQ(fastest_below({3.0, 4.0}, 3.0), -1);
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::detectors
