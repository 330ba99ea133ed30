#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pellar::core::pipelines::fingerprint {

// How two tables are told apart and how their comparison reads as issues: the relation the
// shapes and the agreement of sums and means imply, the metrics a relation compares when the
// caller names none, and the grouping of compared metrics into one aggregate per
// (feature, metric) pair.

enum class TableRelation { kReplica, kPart, kSample, kPivot };

/// The member name of the relation in the `ValidationType` enumeration.
const char* relation_member(TableRelation relation);

/// The relation the shapes alone decide: similar rows and columns make a replica, similar
/// rows alone a part; otherwise nothing (the sums and means decide).
std::optional<TableRelation> relation_from_shapes(bool similar_rows, bool similar_columns);

/// Whether a table of `rows_2` rows has as many rows as one of `rows_1` for the relation
/// guess: within `margin` of `rows_1`, or as close as the row counts of two random halves of
/// one table come by chance (their difference has the standard error sqrt(rows_1 + rows_2),
/// taken at 0.05). Two random halves of a table are then a replica of each other whatever
/// their draw, while a table of a few of the rows of the other is still none.
bool rows_alike(double rows_1, double rows_2, double margin);

/// The sums and means of one numeric feature in both tables (NaN: missing).
struct SumsAndMeans {
  double sums[2] = {0.0, 0.0};
  double means[2] = {0.0, 0.0};
};

/// How many features' sums, and how many features' means, are similar within `margin`.
struct SimilarCounts {
  std::int64_t sums = 0;
  std::int64_t means = 0;
};

SimilarCounts count_similar(std::span<const SumsAndMeans> features, double margin);

/// The relation of tables of different sizes: a sample agrees on more means than sums, any
/// other table is a pivot.
TableRelation relation_from_counts(const SimilarCounts& counts);

/// The metrics compared when the caller names none: a part by its means and sums, a sample
/// by its means; empty for the relations that compare every metric of a kind.
std::vector<std::string> relation_default_metrics(TableRelation relation);

/// One compared metric of the comparison, as the issue plan reads it: the index of its
/// (feature, metric) pair, numbered in first-seen order by the caller, and its verdict.
struct ComparedMetric {
  std::size_t key = 0;
  bool passed = false;
};

/// What the pipeline records for one compared metric, in the comparison's order.
struct ComparedMetricStep {
  std::size_t aggregate = 0;  // the aggregate of its pair, numbered in first-seen order
  bool opens = false;         // the first metric of its pair: the aggregate is made and added now
  bool found = false;         // failed: an issue is made and counted, else a test is counted
};

/// The steps of the compared metrics, and the number of aggregates they open.
struct ComparisonIssuePlan {
  std::vector<ComparedMetricStep> steps;
  std::size_t aggregates = 0;
};

ComparisonIssuePlan plan_comparison_issues(std::span<const ComparedMetric> metrics);

/// The text in lower case (ASCII letters only; other bytes as they are).
std::string lower_ascii(std::string text);

}  // namespace pellar::core::pipelines::fingerprint
