#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/metrics/recommender_kernels.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::metrics {

// The recommender metrics over two Spark frames: the predictions (the edge's input frame 0)
// and the ground truth (frame 1), each reduced to working columns of fixed names before any
// join, so that user names with dots or backquotes, or score columns named alike in both
// frames, never meet.

inline constexpr const char* kUser = "__user";
inline constexpr const char* kItem = "__item";
inline constexpr const char* kScore = "__score";
inline constexpr const char* kEngagement = "__engagement";
inline constexpr const char* kRank = "score_rank";

/// The user and item columns both frames share, the predictions' score column and the ground
/// truth's engagement column.
struct RecommenderColumns {
  std::string user;
  std::string item;
  std::string score;
  std::string engagement;
};

/// The named column as a double, a NaN read as missing.
plans::Expr present_number(const std::string& name);

/// A relevance threshold as a DOUBLE literal (none stays a null literal: nothing reaches it).
plans::Expr threshold_value(std::optional<double> threshold);

/// `frame` reduced to its user and item columns, renamed kUser and kItem, and `value` under
/// the name `alias`.
plans::Expr keyed(const plans::Expr& frame, const std::string& user, const std::string& item, const plans::Expr& value,
                  const std::string& alias);

/// The rows of `frame` ranked per kUser by `order` (descending, missing last) in the column
/// kRank, from 1, and cut after rank `k`.
plans::Expr top_k(const plans::Expr& frame, const std::string& order, std::int64_t k);

/// The relevance counts of the pairs of prediction and ground-truth rows that share a user
/// and an item: (predicted positives, positives, both).
plans::Expr relevance_counts_plan(const RecommenderColumns& columns, std::optional<double> threshold);
core::metrics::RelevanceCounts relevance_counts_from(const plans::Row& row);

/// The mean over the pairs sharing a user and an item of |engagement - score| (or its square).
plans::Expr error_mean_plan(const RecommenderColumns& columns, bool squared);

/// Each user's top k rows among the pairs sharing a user and an item, with the relevance
/// flags and the running count of correct rows; the mean over users of the mean of the running
/// precision (or, with `recall`, the running recall) over the user's relevant rows.
plans::Expr average_at_k_plan(const RecommenderColumns& columns, std::int64_t k, std::optional<double> threshold,
                              bool recall);

/// The mean over users of the discounted gain of the top k predictions over the ideal one (a
/// user whose ideal gain is 0 or missing drops out).
plans::Expr ndcg_plan(const RecommenderColumns& columns, std::int64_t k);

/// The distinct items of the predictions, and those with a relevant score.
plans::Expr coverage_plan(const RecommenderColumns& columns, std::optional<double> threshold);
double coverage_from(const plans::Row& row);

/// The one value of a one-row mean, NaN for none.
double mean_from(const plans::Row& row);

}  // namespace pellar::spark::metrics
