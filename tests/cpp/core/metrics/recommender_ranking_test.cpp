/*
 * Checks the steps that turn tables of recommendations into ranked rows. Key columns are coded so
 * that equal keys match across two tables, rows are joined on those codes, and the result is
 * sorted by user and score. The ranked and listed rows are then checked as a whole, with columns
 * passed by pointer, so they must outlive the call. Results are row numbers into the input tables,
 * with -1 for a row without a match or without a user.
 */
#include "core/metrics/recommender_ranking.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace pellar::core::metrics {
namespace {

using datasets::TableColumn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One flag per value marks it as missing; an empty list means none are.
TableColumn texts(std::vector<std::string_view> values, std::vector<std::uint8_t> missing = {}) {
  TableColumn column = TableColumn::factorise("texts", values, missing);
  column.set_plain_texts(true);
  return column;
}

TEST(RecommenderRanking, KeysOfNumbersAgreeAcrossStoragesAndMissingKeysMatchEachOther) {
  const TableColumn floats = TableColumn::own_float64("f", {2.0, -0.0, 2.5, kNaN, kNaN});
  const TableColumn ints = TableColumn::own_int64("i", {2, 0, 3, 7});
  const KeyCodes codes = shared_codes(floats, ints);
  EXPECT_EQ(codes.first[0], codes.second[0]);
  // -0.0 and the integer 0 are the same key.
  EXPECT_EQ(codes.first[1], codes.second[1]);
  EXPECT_NE(codes.first[2], codes.second[2]);
  EXPECT_EQ(codes.first[3], codes.first[4]);
  // The six keys are 2, 0, 2.5, missing, 3 and 7; the two missing rows share one code.
  EXPECT_EQ(codes.count, 6u);
  const TableColumn text_two = texts({"2", "2"});
  const KeyCodes mixed = shared_codes(ints, text_two);
  // The number 2 and the text "2" stay different keys even when coded together.
  EXPECT_NE(mixed.first[0], mixed.second[0]);
  EXPECT_EQ(mixed.second[0], mixed.second[1]);
  EXPECT_TRUE(keys_comparable(floats, ints));
  EXPECT_FALSE(keys_comparable(floats, texts({"a"})));
}

TEST(RecommenderRanking, LeftJoinKeepsLeftOrderRepeatsMatchesAndMarksRowsWithoutOne) {
  const std::vector<std::uint64_t> left{1, 2, 3, 1};
  const std::vector<std::uint64_t> right{2, 1, 1, 4};
  const JoinedRows joined = left_join(left, right);
  // Left rows 0 and 3 both match right rows 1 and 2, so they appear twice. Left row 2 has no match
  // and stays once with -1, while the unmatched key 4 on the right is dropped.
  EXPECT_EQ(joined.left, (std::vector<std::int64_t>{0, 0, 1, 2, 3, 3}));
  EXPECT_EQ(joined.right, (std::vector<std::int64_t>{1, 2, 0, -1, 1, 2}));
}

TEST(RecommenderRanking, OrderIsUserThenScoreDescendingStableWithMissingLast) {
  struct Case {
    const char* name;
    TableColumn users;
    std::vector<double> scores;
    // The expected order lists row numbers; numbers then gives the user's number at each place of
    // that order, not of the input.
    std::vector<std::int64_t> order;
    std::vector<std::int64_t> numbers;
  };
  std::vector<Case> cases;
  // User 2 comes before user 1 because users descend too. Rows 0 and 5 tie at 0.5 and keep their
  // order, row 4 without a score closes its user's rows, and row 2 without a user comes last and
  // gets -1.
  cases.push_back({"numbers",
                   TableColumn::own_float64("u", {1, 2, kNaN, 2, 1, 1}),
                   {0.5, 0.1, 0.9, 0.3, kNaN, 0.5},
                   {3, 1, 0, 5, 4, 2},
                   {0, 0, 1, 1, 1, -1}});
  cases.push_back({"texts", texts({"b", "a", "b", "c"}), {0.1, 0.2, 0.3, 0.0}, {3, 2, 0, 1}, {0, 1, 1, 2}});
  // "x" would sort first by value, but its flag makes it missing and sends it to the end.
  cases.push_back({"missing texts", texts({"b", "x", "a"}, {0, 1, 0}), {0.1, 0.2, 0.3}, {0, 2, 1}, {0, 1, -1}});
  for (const Case& c : cases) {
    std::vector<std::int64_t> rows(c.scores.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::int64_t>(i);
    const std::vector<std::int64_t> order = user_score_order(c.users, rows, c.scores);
    EXPECT_EQ(order, c.order) << c.name;
    // Takes the sorted order, since users are numbered from 0 in the order they appear there.
    EXPECT_EQ(user_numbers(c.users, order), c.numbers) << c.name;
  }
}

TEST(RecommenderRanking, RankedRowsJoinObservedScoresAndSortByUserAndPrediction) {
  const TableColumn pred_user = TableColumn::own_int64("u", {1, 1, 2});
  const TableColumn pred_item = texts({"a", "b", "a"});
  const std::vector<double> pred_scores{0.2, 0.9, 0.5};
  const TableColumn label_user = TableColumn::own_float64("u", {2.0, 1.0});
  const TableColumn label_item = texts({"a", "b"});
  const std::vector<double> label_scores{1.0, 0.0};
  // Integer and floating user keys must match for the join. User 2 comes first with row 2, then
  // user 1 with rows 1 and 0.
  const RankedRows ranked =
      ranked_rows({&pred_user, &pred_item, pred_scores}, {&label_user, &label_item, label_scores});
  EXPECT_EQ(ranked.users, (std::vector<std::int64_t>{0, 1, 1}));
  EXPECT_EQ(ranked.pred, (std::vector<double>{0.5, 0.9, 0.2}));
  EXPECT_EQ(ranked.join_order, (std::vector<std::int64_t>{2, 1, 0}));
  EXPECT_EQ(ranked.observed[0], 1.0);
  EXPECT_EQ(ranked.observed[1], 0.0);
  // User 1 has no observed score for item "a"; the row is kept and its score is NaN.
  EXPECT_TRUE(std::isnan(ranked.observed[2]));
}

TEST(RecommenderRanking, GivenUserPlacesOrderTheUsersInsteadOfTheirValues) {
  const TableColumn users = texts({"b", "a", "b"});
  const TableColumn items = TableColumn::own_int64("i", {1, 2, 3});
  const std::vector<double> scores{0.1, 0.2, 0.3};
  const std::vector<std::int64_t> places{0, 1, 0};  // "b" below "a"
  const RankedRows ranked = ranked_rows({&users, &items, scores, places}, {&users, &items, scores});
  // By their values "b" would come first and give 2, 0, 1. The places put "a" higher, so row 1
  // leads, followed by the rows of "b" by descending score.
  EXPECT_EQ(ranked.join_order, (std::vector<std::int64_t>{1, 2, 0}));
  EXPECT_EQ(ranked.users, (std::vector<std::int64_t>{0, 1, 1}));
}

TEST(RecommenderRanking, ListedRowsTakeEachUsersFirstRowsAndTheirMetadataRows) {
  const TableColumn users = TableColumn::own_int64("u", {1, 1, 1, 2});
  const TableColumn items = TableColumn::own_int64("i", {10, 11, 12, 10});
  const std::vector<double> scores{0.1, 0.8, 0.5, 0.3};
  const TableColumn metadata = TableColumn::own_int64("i", {12, 10, 11, 10});
  const ListedRows listed = listed_rows({&users, &items, scores}, metadata, 2);
  // User 2 lists item 10 (twice in the metadata), user 1 items 11 and 12.
  EXPECT_EQ(listed.users, (std::vector<std::int64_t>{0, 0, 1, 1}));
  EXPECT_EQ(listed.scores, (std::vector<double>{0.3, 0.3, 0.8, 0.5}));
  // Item 10 is at metadata rows 1 and 3, so user 2's single row appears twice with its score. User
  // 1's row with score 0.1 falls outside the limit of 2.
  EXPECT_EQ(listed.metadata_rows, (std::vector<std::int64_t>{1, 3, 2, 0}));
}

TEST(RecommenderRanking, ListedMetadataGathersEachListedRowsFeatures) {
  const std::vector<double> metadata{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};  // three rows of two features
  const std::vector<std::int64_t> rows{2, -1, 0, 2};
  const std::vector<double> gathered = listed_metadata(rows, metadata, 2);
  // Four rows of two features. The test stops here on another size, because the checks below index
  // into the result.
  ASSERT_EQ(gathered.size(), 8u);
  EXPECT_EQ(gathered[0], 5.0);
  EXPECT_EQ(gathered[1], 6.0);
  // A row number of -1 still takes its two places, filled with NaN, so that later rows keep their
  // positions.
  EXPECT_TRUE(std::isnan(gathered[2]) && std::isnan(gathered[3]));
  EXPECT_EQ((std::vector<double>(gathered.begin() + 4, gathered.end())), (std::vector<double>{1.0, 2.0, 5.0, 6.0}));
  EXPECT_TRUE(listed_metadata(rows, metadata, 0).empty());
}

TEST(RecommenderRanking, DistinctPresentCountsFlaggedValuesOnce) {
  const TableColumn items = TableColumn::own_float64("i", {1.0, 1.0, 2.0, kNaN, 3.0});
  // Without flags all rows take part; the missing value is not counted.
  EXPECT_EQ(distinct_present(items, {}), 3);
  const std::vector<std::uint8_t> flags{1, 1, 0, 1, 0};
  // The flagged rows hold 1.0 twice and a missing value, which leaves one.
  EXPECT_EQ(distinct_present(items, flags), 1);
}

}  // namespace
}  // namespace pellar::core::metrics
