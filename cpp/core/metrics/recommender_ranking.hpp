#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::metrics {

// The frame work of the ranking and diversity metrics, over table columns: joining the
// predicted rows with the observed or metadata rows on their keys, and ordering rows by
// user and score (both descending, stable, missing values last) with the users numbered in
// the order they come. Keys compare as the frames compare them: numbers by value (1, 1.0
// and True are one key), texts by their characters, date-times by their instant, and a
// missing key equals every other missing key.

/// The family a column's keys belong to; keys of two families never match.
enum class KeyFamily { kNumbers, kTexts, kDateTimes, kOther };

/// The family of the present keys of `column`.
KeyFamily key_family(const datasets::TableColumn& column);

/// Whether the keys of two columns can match: of one family, or one of them without a
/// present value.
bool keys_comparable(const datasets::TableColumn& first, const datasets::TableColumn& second);

/// The keys of the rows of two columns as dense codes shared by both: equal codes exactly
/// where the keys are equal (every missing key one code). `second` may be the same column
/// as `first` when only one column is coded.
struct KeyCodes {
  std::vector<std::uint32_t> first, second;
  std::uint32_t count = 0;
};
KeyCodes shared_codes(const datasets::TableColumn& first, const datasets::TableColumn& second);

/// For every row of `left`, in order, the rows of `right` with an equal key in their
/// order, or one pairing with -1 when none has: the rows of a left join.
struct JoinedRows {
  std::vector<std::int64_t> left;
  std::vector<std::int64_t> right;  // -1: no matching row
};
JoinedRows left_join(std::span<const std::uint64_t> left, std::span<const std::uint64_t> right);

/// The positions 0..n-1 ordered by user and then by score, both descending with missing
/// values last, ties kept in their order; position p holds the user of row `user_rows[p]`
/// of `users` and the score `scores[p]`.
std::vector<std::int64_t> user_score_order(const datasets::TableColumn& users, std::span<const std::int64_t> user_rows,
                                           std::span<const double> scores);

/// The user number of each row of `users` listed in `rows` (equal users listed together):
/// 0, 1, ... for each new user in turn, -1 for a missing user.
std::vector<std::int64_t> user_numbers(const datasets::TableColumn& users, std::span<const std::int64_t> rows);

/// The predicted rows joined with the observed rows on (user, item) and sorted: per sorted
/// row its user number, predicted and observed score (NaN without an observed row), and its
/// place in the join.
struct RankedRows {
  std::vector<std::int64_t> users;
  std::vector<double> pred;
  std::vector<double> observed;
  std::vector<std::int64_t> join_order;
};

/// The key and score columns of one side of a ranking. `user_places`, when given, orders
/// the users instead of their values: each row's place among the distinct users in
/// ascending order (-1 for a missing user), for users whose values do not compare.
struct ScoredRows {
  const datasets::TableColumn* user = nullptr;
  const datasets::TableColumn* item = nullptr;
  std::span<const double> scores;
  std::span<const std::int64_t> user_places = {};
};

RankedRows ranked_rows(const ScoredRows& pred, const ScoredRows& label);

/// Each user's first `k` predicted rows by score, joined on the item with the metadata rows
/// (`metadata_items`): per joined row its user number, its listed score and its metadata
/// row (-1 without one).
struct ListedRows {
  std::vector<std::int64_t> users;
  std::vector<double> scores;
  std::vector<std::int64_t> metadata_rows;
};
ListedRows listed_rows(const ScoredRows& pred, const datasets::TableColumn& metadata_items, std::size_t k);

/// The metadata of the listed rows (`metadata_rows` of `listed_rows`) from a row-major matrix of
/// `width` columns, row after row; a listed row without a metadata row (negative) is all NaN.
std::vector<double> listed_metadata(std::span<const std::int64_t> metadata_rows, std::span<const double> metadata,
                                    std::size_t width);

/// The number of distinct present values of `column` among the rows flagged in `rows`
/// (all rows when `rows` is empty).
std::int64_t distinct_present(const datasets::TableColumn& column, std::span<const std::uint8_t> rows);

}  // namespace pellar::core::metrics
