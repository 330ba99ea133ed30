/*
 * Checks sums and norms over lists of columns, then the readers that turn collected rows into
 * personalisation, drift and reconstruction loss, mostly against the in-memory kernels.
 */
#include "spark/metrics/similarity_plans.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/errors.hpp"
#include "common/value_text.hpp"
#include "core/metrics/recommender_kernels.hpp"

namespace pellar::spark::metrics {
namespace {

using plans::Cell;
using plans::Row;

TEST(SimilarityPlans, RefusesASumOfNoColumns) {
  EXPECT_THROW(added({}), common::TypeMismatch);
  EXPECT_THROW(vector_norm({}), common::TypeMismatch);
  // A single column comes back as it is, with no addition around it.
  EXPECT_EQ(added({plans::field("a")}).kind, plans::Expr::Kind::kField);
}

TEST(SimilarityPlans, ReadsPersonalisationAsOneMinusTheMeanPairCosine) {
  // Three users' unit vectors (1, 0), (0, 1), (1, 0): sums (2, 1), squares 3.
  const Row row = {Cell::real(2.0), Cell::real(1.0), Cell::real(3.0), Cell::whole(3)};
  core::metrics::CosineSums sums{{2.0, 1.0}, 3.0, 3};
  // The row holds one sum per dimension, then the squares, then the user count. The three pairs'
  // cosines are 0, 1 and 0, so their mean is 1/3, which is also (2 * 2 + 1 * 1 - 3) / (3 * 2), and
  // the result is 2/3.
  EXPECT_DOUBLE_EQ(personalisation_from(row, 2), 1.0 - core::metrics::mean_pair_cosine(sums));
  // One user forms no pair, so there is no mean to take.
  EXPECT_TRUE(std::isnan(personalisation_from({Cell::real(1.0), Cell::real(1.0), Cell::whole(1)}, 1)));
}

TEST(SimilarityPlans, FollowsMetricsOverWindows) {
  const std::vector<Row> windows = {{Cell::whole(1), Cell::real(1.0), Cell::real(0.5)},
                                    {Cell::whole(2), Cell::real(2.0), Cell::null()},
                                    {Cell::whole(3), Cell::real(4.0), Cell::real(1.0)}};
  const std::vector<double> rmse = {1.0, 2.0, 4.0};
  EXPECT_EQ(concept_drift_from(windows), common::round_to_two_decimals(core::metrics::mean_absolute_change(rmse)));
  // The second window's deviation is null and is read as 0.0.
  const std::vector<double> stds = {0.5, 0.0, 1.0};
  EXPECT_EQ(prediction_drift_from(windows),
            common::round_to_two_decimals(core::metrics::mean_relative_change(rmse, stds)));
  const std::vector<Row> one(windows.begin(), windows.begin() + 1);
  // A single window has no change to average, and the drift is 0.0 rather than NaN.
  EXPECT_EQ(concept_drift_from(one), 0.0);
  EXPECT_EQ(prediction_drift_from(one), 0.0);
  EXPECT_EQ(reconstruction_loss_from({Cell::real(0.123)}), 0.12);
  EXPECT_TRUE(std::isnan(reconstruction_loss_from({Cell::null()})));
}

}  // namespace
}  // namespace pellar::spark::metrics
