#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "spark/metrics/recommender_plans.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::metrics {

// The recommender metrics that compare items by their metadata vectors, and the ones that
// follow a metric over time windows, as Spark plans and what the driver reads from them.

/// Left to right sum of the columns, as a reduction without a starting value (a TypeError
/// for none).
plans::Expr added(const std::vector<plans::Expr>& terms);

/// The Euclidean norm, dot product and cosine similarity (0 where a norm is 0) of vectors
/// of columns.
plans::Expr vector_norm(const std::vector<plans::Expr>& columns);
plans::Expr vector_dot(const std::vector<plans::Expr>& a, const std::vector<plans::Expr>& b);
plans::Expr cosine_similarity(const std::vector<plans::Expr>& a, const std::vector<plans::Expr>& b);

/// The predictions (input frame 0) and the item metadata (input frame 1) with their columns.
struct MetadataColumns {
  std::string user;
  std::string item;
  std::string score;
  std::string metadata_item;          ///< the item column of the metadata
  std::vector<std::string> features;  ///< the metadata's feature columns
};

/// Each user's score-weighted sum of its top k items' metadata, as unit vectors summed in
/// one aggregate with their squared lengths and their count.
plans::Expr personalisation_plan(const MetadataColumns& columns, std::int64_t k);
/// 1 - the mean cosine similarity over pairs of users; NaN below two users.
double personalisation_from(const plans::Row& row, std::size_t width);

/// The mean over users of the mean cosine similarity of the pairs of distinct items of their
/// top k lists.
plans::Expr intra_list_similarity_plan(const MetadataColumns& columns, std::int64_t k);

/// Per window of `timestamp` (ascending), the root mean squared error of `pred` against
/// `label` over input frame 0.
plans::Expr concept_drift_plan(const std::string& pred, const std::string& label, const std::string& timestamp);
/// The mean absolute change between successive windows, rounded to two decimals (0 below two
/// windows).
double concept_drift_from(std::span<const plans::Row> windows);

/// Per window of `timestamp` (ascending), the mean and deviation of `pred` over input frame 0.
plans::Expr prediction_drift_plan(const std::string& pred, const std::string& timestamp);
/// The mean relative change between successive windows, rounded (0 below two windows); a
/// window without a mean or a spread reads as 0.
double prediction_drift_from(std::span<const plans::Row> windows);

/// The mean squared difference of `pred` and `label` over input frame 0.
plans::Expr reconstruction_loss_plan(const std::string& pred, const std::string& label);
/// Rounded to two decimals; NaN stays.
double reconstruction_loss_from(const plans::Row& row);

}  // namespace pellar::spark::metrics
