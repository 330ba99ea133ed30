/*
 * Builds the lazy plans of the recommender metrics and reads their one-row results. Each plan over
 * two frames first renames keys and values to fixed working names, then joins on user and item,
 * ranks where a top k is needed, and aggregates. Missing values are carried as nulls, which
 * comparisons turn into "not relevant" and averages leave out. The order of the aggregates in a
 * plan is the order in which its reader takes the cells, so the two must change together.
 */
#include "spark/metrics/recommender_plans.hpp"

#include <limits>
#include <utility>

namespace pellar::spark::metrics {

using plans::call;
using plans::cell_at;
using plans::Expr;
using plans::field;
using plans::lit_int;

namespace {

constexpr const char* kScoreFlag = "__score_relevance";
constexpr const char* kEngagementFlag = "__engagement_relevance";
constexpr const char* kCorrect = "correct_relevance";
constexpr const char* kRunningCorrect = "cumulative_correct_relevance";
constexpr const char* kListedRelevant = "total_relevant_items";

// A null condition falls to the 0 branch, so a missing score or a missing threshold counts as not
// relevant and the flags are never null.
Expr one_if(const Expr& condition) { return plans::when(condition, lit_int(1)).otherwise(lit_int(0)); }

Expr predictions() { return plans::input_frame(0); }
Expr ground_truth() { return plans::input_frame(1); }

Expr joined_on_pairs(const Expr& left, const Expr& right, const char* how = "inner") {
  // Joining by name leaves one user and one item column. Repeated keys multiply: a pair found
  // twice on one side and three times on the other gives 6 rows.
  return left.join(right, {kUser, kItem}, how);
}

Expr mean_of(const Expr& frame, const Expr& value) { return frame.agg({call("avg", {value})}); }

// Sum per user of value / log2(rank + 1) over the user's top k rows by `order`.
Expr discounted_gains(const Expr& frame, const char* order, const char* gain, std::int64_t k, const char* alias) {
  // Ranks start at 1, so the divisor is log2(2) = 1 at least and never 0. Gains of 3 at rank 1 and
  // 4 at rank 3 sum to 3 / 1 + 4 / 2 = 5.
  const Expr discount = call("log2", {field(kRank) + plans::lit_double(1.0)});
  return top_k(frame, order, k).group_by({field(kUser)}).agg({call("sum", {field(gain) / discount}).alias(alias)});
}

}  // namespace

Expr present_number(const std::string& name) {
  const Expr value = plans::col(name).cast("double");
  // Spark orders NaN above every other number, so left as it is a NaN score would reach any
  // threshold and rank first.
  return plans::when(call("isnan", {value}), plans::null_lit().cast("double")).otherwise(value);
}

Expr threshold_value(std::optional<double> threshold) {
  if (!threshold) return plans::null_lit().cast("double");
  return plans::lit_double(*threshold);
}

Expr keyed(const Expr& frame, const std::string& user, const std::string& item, const Expr& value,
           const std::string& alias) {
  // `value` is evaluated against the original frame, so it has to use the user's column names and
  // not the working ones.
  return frame.select({plans::col(user).alias(kUser), plans::col(item).alias(kItem), value.alias(alias)});
}

Expr top_k(const Expr& frame, const std::string& order, std::int64_t k) {
  // row_number gives tied rows different ranks, so a user never keeps more than k rows. Scores
  // 0.9, 0.9 and 0.4 with k = 2 keep the first two. Which of two tied rows comes first is not
  // fixed by this ordering.
  const Expr ranking = plans::window({kUser}, {field(order).desc_nulls_last()}, plans::WindowFrame::kPartition);
  return frame.with_column(kRank, call("row_number", {}).over(ranking)).filter(field(kRank).le(lit_int(k)));
}

Expr relevance_counts_plan(const RecommenderColumns& columns, std::optional<double> threshold) {
  const Expr limit = threshold_value(threshold);
  const Expr pred_positives =
      keyed(predictions(), columns.user, columns.item, one_if(present_number(columns.score).ge(limit)), kScoreFlag);
  const Expr label_positives = keyed(ground_truth(), columns.user, columns.item,
                                     one_if(present_number(columns.engagement).ge(limit)), kEngagementFlag);
  const Expr both = field(kScoreFlag).eq(lit_int(1)) && field(kEngagementFlag).eq(lit_int(1));
  // Joined pairs with (score, engagement) flags (1, 1), (1, 0) and (0, 1) give the sums 2, 2 and
  // 1. The reader below takes them by position as predicted positives, positives and both.
  return joined_on_pairs(label_positives, pred_positives)
      .agg({call("sum", {field(kScoreFlag)}), call("sum", {field(kEngagementFlag)}), call("sum", {one_if(both)})});
}

core::metrics::RelevanceCounts relevance_counts_from(const plans::Row& row) {
  core::metrics::RelevanceCounts counts;
  counts.all_pred_pos = cell_at(row, 0).as_int();
  counts.all_pos = cell_at(row, 1).as_int();
  counts.correct_pos = cell_at(row, 2).as_int();
  return counts;
}

Expr error_mean_plan(const RecommenderColumns& columns, bool squared) {
  // A plain cast, not present_number: a NaN has to reach the average here, while a null error is
  // left out of it.
  const Expr scores =
      keyed(predictions(), columns.user, columns.item, plans::col(columns.score).cast("double"), kScore);
  const Expr engagements =
      keyed(ground_truth(), columns.user, columns.item, plans::col(columns.engagement).cast("double"), kEngagement);
  const Expr difference = field(kEngagement) - field(kScore);
  const Expr error = squared ? difference * difference : call("abs", {difference});
  return mean_of(joined_on_pairs(engagements, scores), error);
}

Expr average_at_k_plan(const RecommenderColumns& columns, std::int64_t k, std::optional<double> threshold,
                       bool recall) {
  const Expr limit = threshold_value(threshold);
  const Expr scores = keyed(predictions(), columns.user, columns.item, present_number(columns.score), kScore);
  const Expr engagements =
      keyed(ground_truth(), columns.user, columns.item, present_number(columns.engagement), kEngagement);
  const Expr relevant = field(kEngagement).ge(limit);
  // The join comes before the ranking, so a prediction without a ground-truth row takes no rank
  // and uses up none of the k places.
  Expr listed = top_k(joined_on_pairs(scores, engagements), kScore, k)
                    .with_column(kEngagementFlag, one_if(relevant))
                    .with_column(kCorrect, one_if(field(kScore).ge(limit) && relevant));
  if (recall) {
    const Expr per_user = plans::window({kUser}, {}, plans::WindowFrame::kPartition);
    // Added after the cut at k, so the sum counts the user's relevant rows within the list, not in
    // the whole ground truth.
    listed = listed.with_column(kListedRelevant, call("sum", {field(kEngagementFlag)}).over(per_user));
  }
  // Ordered by rank and ending at the current row, so each row sees the correct rows up to its own
  // place.
  const Expr running = plans::window({kUser}, {field(kRank)}, plans::WindowFrame::kRowsToRow);
  listed = listed.with_column(kRunningCorrect, call("sum", {field(kCorrect)}).over(running));
  // A user's relevant rows make the divisor at least 1 where the term is kept; the guard keeps
  // the other rows from dividing by 0 wherever the engine evaluates them.
  const Expr divisor = recall ? field(kListedRelevant) : field(kRank);
  const Expr term = plans::when(divisor.gt(lit_int(0)), field(kRunningCorrect) / divisor);
  // Filtering has to follow the running count, which also covers the rows dropped here. If ranks 1
  // and 3 of three are relevant and correct, precision terms are 1 / 1 and 2 / 3, averaging 0.83;
  // recall terms are 1 / 2 and 2 / 2, averaging 0.75. A user without a relevant row leaves the
  // mean instead of counting as 0.
  const Expr users = listed.filter(field(kEngagementFlag).gt(lit_int(0)))
                         .group_by({field(kUser)})
                         .agg({call("avg", {term}).alias("average")});
  return mean_of(users, field("average"));
}

Expr ndcg_plan(const RecommenderColumns& columns, std::int64_t k) {
  const Expr scores = keyed(predictions(), columns.user, columns.item, present_number(columns.score), kScore);
  const Expr engagements =
      keyed(ground_truth(), columns.user, columns.item, present_number(columns.engagement), kEngagement);
  // A left join keeps predictions without a ground-truth row: they hold their rank, pushing later
  // items to a larger discount, and their null gain adds nothing to the sum.
  const Expr listed = joined_on_pairs(scores, engagements, "left");
  const Expr dcg = discounted_gains(listed, kScore, kEngagement, k, "dcg");
  // The ideal order comes from the ground truth alone, ranked by its own engagement, so items that
  // were never predicted count too.
  const Expr idcg = discounted_gains(engagements, kEngagement, kEngagement, k, "idcg");
  // A user whose ideal gain is 0 (or missing) has no ratio and drops out of the mean.
  const Expr ratio = plans::when(field("idcg").ne(plans::lit_double(0.0)), field("dcg") / field("idcg"));
  // Starts from the users with predictions, so a user found only in the ground truth does not
  // enter the mean.
  return mean_of(dcg.join(idcg, {kUser}, "left"), ratio);
}

Expr coverage_plan(const RecommenderColumns& columns, std::optional<double> threshold) {
  const Expr item = plans::col(columns.item);
  const Expr relevant = present_number(columns.score).ge(threshold_value(threshold));
  // The `when` has no other branch, so an item on an irrelevant row becomes null, and
  // count_distinct skips nulls. Rows a, b, b, c with relevant scores for a and b count 3 and 2, a
  // coverage of 2 / 3.
  return predictions().agg({call("count_distinct", {item}), call("count_distinct", {plans::when(relevant, item)})});
}

double coverage_from(const plans::Row& row) {
  const std::int64_t items = cell_at(row, 0).as_int();
  if (items == 0) return std::numeric_limits<double>::quiet_NaN();
  // Both counts are converted first, since an integer division would cut any coverage below 1 to
  // 0.
  return static_cast<double>(cell_at(row, 1).as_int()) / static_cast<double>(items);
}

double mean_from(const plans::Row& row) { return cell_at(row, 0).as_double(); }

}  // namespace pellar::spark::metrics
