#include "spark/metrics/py/recommender_handlers.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/py/import_cache.hpp"
#include "core/metrics/recommender_kernels.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/metrics/py/recommender_handlers_internal.hpp"

namespace pellar::spark::metrics::py {

using namespace nb::literals;
using datasets::py::functions;
using datasets::py::lit;

namespace {

constexpr const char* kScoreFlag = "__score_relevance";
constexpr const char* kEngagementFlag = "__engagement_relevance";
constexpr const char* kCorrect = "correct_relevance";
constexpr const char* kRunningCorrect = "cumulative_correct_relevance";
constexpr const char* kListedRelevant = "total_relevant_items";

nb::object col(const char* name) { return functions().attr("col")(name); }

nb::list join_keys(bool with_item = true) {
  nb::list keys;
  keys.append(kUser);
  if (with_item) keys.append(kItem);
  return keys;
}

std::int64_t count_of(nb::handle value) { return value.is_none() ? 0 : nb::cast<std::int64_t>(value); }

nb::object one_if(nb::handle condition) {
  return functions().attr("when")(condition, lit(nb::int_(1))).attr("otherwise")(lit(nb::int_(0)));
}

nb::object window() { return common::py::cached_module("pyspark.sql.window").attr("Window"); }

// The relevance counts of the pairs of prediction and ground-truth rows that share a user
// and an item, from one aggregate.
core::metrics::RelevanceCounts joined_relevance(nb::handle pred, nb::handle label, nb::handle relevance_threshold,
                                                nb::handle user_col, nb::handle item_col, bool remove_each) {
  check_key_columns(pred, label, user_col, item_col);
  nb::object score_col = score_column(pred, user_col, item_col, remove_each);
  nb::object engagement_col = score_column(label, user_col, item_col, remove_each);
  nb::object threshold = threshold_literal(relevance_threshold);
  nb::object pred_positives =
      keyed(pred, user_col, item_col, one_if(present_number(score_col).attr("__ge__")(threshold)), kScoreFlag);
  nb::object label_positives = keyed(label, user_col, item_col,
                                     one_if(present_number(engagement_col).attr("__ge__")(threshold)), kEngagementFlag);
  nb::object joined = label_positives.attr("join")(pred_positives, "on"_a = join_keys(), "how"_a = "inner");
  nb::module_ f = functions();
  nb::object both = col(kScoreFlag)
                        .attr("__eq__")(lit(nb::int_(1)))
                        .attr("__and__")(col(kEngagementFlag).attr("__eq__")(lit(nb::int_(1))));
  nb::list sums;
  sums.append(f.attr("sum")(col(kScoreFlag)));
  sums.append(f.attr("sum")(col(kEngagementFlag)));
  sums.append(f.attr("sum")(one_if(both)));
  nb::object row = aggregate_row(joined, sums);
  core::metrics::RelevanceCounts counts;
  counts.all_pred_pos = count_of(row[nb::int_(0)]);
  counts.all_pos = count_of(row[nb::int_(1)]);
  counts.correct_pos = count_of(row[nb::int_(2)]);
  return counts;
}

// The mean over the pairs of prediction and ground-truth rows sharing a user and an item
// of `error(engagement - score)`; a missing side leaves a pair out, a NaN makes the mean NaN.
double joined_error_mean(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, bool squared) {
  check_key_columns(pred, label, user_col, item_col);
  nb::object score_col = score_column(pred, user_col, item_col);
  nb::object engagement_col = score_column(label, user_col, item_col);
  nb::object scores =
      keyed(pred, user_col, item_col, datasets::py::column_of(score_col).attr("cast")("double"), kScore);
  nb::object engagements =
      keyed(label, user_col, item_col, datasets::py::column_of(engagement_col).attr("cast")("double"), kEngagement);
  nb::object joined = engagements.attr("join")(scores, "on"_a = join_keys(), "how"_a = "inner");
  nb::object difference = col(kEngagement).attr("__sub__")(col(kScore));
  nb::object error = squared ? difference.attr("__mul__")(difference) : functions().attr("abs")(difference);
  nb::list mean;
  mean.append(functions().attr("avg")(error));
  return value_of(aggregate_row(joined, mean)[nb::int_(0)]);
}

// Each user's top k rows among the pairs of prediction and ground-truth rows sharing a user
// and an item, with the relevance flags and the running count of correct rows; the mean
// over users of the mean of `term` over the user's relevant rows (users without one left out).
double average_at_k(nb::handle pred, nb::handle label, std::int64_t k, nb::handle relevance_threshold,
                    nb::handle user_col, nb::handle item_col, bool recall) {
  check_positive_k(k);
  check_key_columns(pred, label, user_col, item_col);
  nb::object score_col = score_column(pred, user_col, item_col);
  nb::object engagement_col = score_column(label, user_col, item_col);
  nb::module_ f = functions();
  nb::object threshold = threshold_literal(relevance_threshold);
  nb::object scores = keyed(pred, user_col, item_col, present_number(score_col), kScore);
  nb::object engagements = keyed(label, user_col, item_col, present_number(engagement_col), kEngagement);
  nb::object listed = top_k(scores.attr("join")(engagements, "on"_a = join_keys(), "how"_a = "inner"), kScore, k);
  nb::object relevant = col(kEngagement).attr("__ge__")(threshold);
  nb::dict flags;
  flags[kEngagementFlag] = one_if(relevant);
  flags[kCorrect] = one_if(col(kScore).attr("__ge__")(threshold).attr("__and__")(relevant));
  listed = listed.attr("withColumns")(flags);
  nb::object per_user = window().attr("partitionBy")(kUser);
  if (recall)
    listed = listed.attr("withColumn")(kListedRelevant, f.attr("sum")(col(kEngagementFlag)).attr("over")(per_user));
  nb::object running = window().attr("partitionBy")(kUser).attr("orderBy")(kRank).attr("rowsBetween")(
      window().attr("unboundedPreceding"), window().attr("currentRow"));
  listed = listed.attr("withColumn")(kRunningCorrect, f.attr("sum")(col(kCorrect)).attr("over")(running));
  // A user's relevant rows make the divisor at least 1 where the term is kept; the guard keeps
  // the other rows from dividing by 0 wherever the engine evaluates them.
  nb::object divisor = recall ? col(kListedRelevant) : col(kRank);
  nb::object term =
      f.attr("when")(divisor.attr("__gt__")(lit(nb::int_(0))), col(kRunningCorrect).attr("__truediv__")(divisor));
  nb::object users = listed.attr("filter")(col(kEngagementFlag).attr("__gt__")(lit(nb::int_(0))))
                         .attr("groupBy")(kUser)
                         .attr("agg")(f.attr("avg")(term).attr("alias")("average"));
  nb::list mean;
  mean.append(f.attr("avg")(col("average")));
  return value_of(aggregate_row(users, mean)[nb::int_(0)]);
}

// Sum per user of value / log2(rank + 1) over the user's top k rows by `order`.
nb::object discounted_gains(nb::handle frame, const char* order, const char* gain, std::int64_t k, const char* alias) {
  nb::module_ f = functions();
  nb::object discount = f.attr("log2")(col(kRank).attr("__add__")(lit(nb::float_(1.0))));
  return top_k(frame, order, k)
      .attr("groupBy")(kUser)
      .attr("agg")(f.attr("sum")(col(gain).attr("__truediv__")(discount)).attr("alias")(alias));
}

}  // namespace

double spark_precision(nb::handle pred, nb::handle label, nb::handle relevance_threshold, nb::handle user_col,
                       nb::handle item_col, nb::kwargs) {
  return core::metrics::precision_of(joined_relevance(pred, label, relevance_threshold, user_col, item_col, false));
}

double spark_recall_score(nb::handle pred, nb::handle label, nb::handle relevance_threshold, nb::handle user_col,
                          nb::handle item_col, nb::kwargs) {
  return core::metrics::recall_of(joined_relevance(pred, label, relevance_threshold, user_col, item_col, true));
}

double spark_f1_score(nb::handle pred, nb::handle label, nb::handle relevance_threshold, nb::handle user_col,
                      nb::handle item_col, nb::kwargs) {
  return core::metrics::f1_of(joined_relevance(pred, label, relevance_threshold, user_col, item_col, true));
}

double spark_map_at_k(nb::handle pred, nb::handle label, std::int64_t k, nb::handle relevance_threshold,
                      nb::handle user_col, nb::handle item_col, nb::kwargs) {
  return average_at_k(pred, label, k, relevance_threshold, user_col, item_col, false);
}

double spark_mar_at_k(nb::handle pred, nb::handle label, std::int64_t k, nb::handle relevance_threshold,
                      nb::handle user_col, nb::handle item_col, nb::kwargs) {
  return average_at_k(pred, label, k, relevance_threshold, user_col, item_col, true);
}

double spark_ndcg(nb::handle pred, nb::handle label, std::int64_t k, nb::handle user_col, nb::handle item_col,
                  nb::kwargs) {
  check_positive_k(k);
  check_key_columns(pred, label, user_col, item_col);
  nb::object score_col = score_column(pred, user_col, item_col);
  nb::object engagement_col = score_column(label, user_col, item_col);
  nb::module_ f = functions();
  nb::object scores = keyed(pred, user_col, item_col, present_number(score_col), kScore);
  nb::object engagements = keyed(label, user_col, item_col, present_number(engagement_col), kEngagement);
  nb::object listed = scores.attr("join")(engagements, "on"_a = join_keys(), "how"_a = "left");
  nb::object dcg = discounted_gains(listed, kScore, kEngagement, k, "dcg");
  nb::object idcg = discounted_gains(engagements, kEngagement, kEngagement, k, "idcg");
  // A user whose ideal gain is 0 (or missing) has no ratio and drops out of the mean.
  nb::object ratio =
      f.attr("when")(col("idcg").attr("__ne__")(lit(nb::float_(0.0))), col("dcg").attr("__truediv__")(col("idcg")));
  nb::object users = dcg.attr("join")(idcg, "on"_a = join_keys(false), "how"_a = "left");
  nb::list mean;
  mean.append(f.attr("avg")(ratio));
  return value_of(aggregate_row(users, mean)[nb::int_(0)]);
}

double spark_mae(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, nb::kwargs) {
  return joined_error_mean(pred, label, user_col, item_col, false);
}

double spark_rmse(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, nb::kwargs) {
  return std::sqrt(joined_error_mean(pred, label, user_col, item_col, true));
}

double spark_coverage(nb::handle pred, nb::handle relevance_threshold, nb::handle user_col, nb::handle item_col,
                      nb::kwargs) {
  check_key_columns(pred, nb::none(), user_col, item_col);
  nb::object score_col = score_column(pred, user_col, item_col);
  nb::module_ f = functions();
  nb::object item = datasets::py::column_of(item_col);
  nb::object relevant = present_number(score_col).attr("__ge__")(threshold_literal(relevance_threshold));
  nb::list counts;
  counts.append(f.attr("count_distinct")(item));
  counts.append(f.attr("count_distinct")(f.attr("when")(relevant, item)));
  nb::object row = aggregate_row(pred, counts);
  const std::int64_t items = count_of(row[nb::int_(0)]);
  if (items == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(count_of(row[nb::int_(1)])) / static_cast<double>(items);
}

}  // namespace pellar::spark::metrics::py
