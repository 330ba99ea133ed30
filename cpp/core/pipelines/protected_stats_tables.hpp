#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/pipelines/bias_statistics.hpp"

namespace pellar::core::pipelines {

// The result tables of the protected statistics: the sampling, proxy and correlation
// tables in their published row order, and the issue table with its summary joined from
// them. Rows are plain structs; the Python edge only turns the answers into frames.

/// One segment's row of the sampling table.
struct SamplingRow {
  std::int64_t segment = 0;
  OutcomeVolumes volumes;
  SamplingVerdicts verdicts;
  std::int64_t group_volume = 0;
  // A missing sample that chance explains: the verdicts still say so, but the issue table and
  // the summary hold no finding of it.
  bool missing_by_chance = false;
  // Whether the segment is a low-volume group: under the smallest segment and, for a cluster
  // that held-out rows can confirm, confirmed by them. The issue table and the summary hold
  // only such a finding.
  bool low_volume_found = false;
};

/// One (segment, feature) row of the proxy table (`value` is the association with the
/// protected values) or of the correlation table (`value` is the difference of the groups'
/// associations with the target, from `privileged` and `unprivileged`).
struct FeatureRow {
  std::int64_t segment = 0;
  std::size_t feature = 0;
  double value = std::numeric_limits<double>::quiet_NaN();
  double privileged = std::numeric_limits<double>::quiet_NaN();
  double unprivileged = std::numeric_limits<double>::quiet_NaN();
  bool issue = false;
  std::int64_t group_volume = 0;
};

/// One segment's limited-features row: its equal-opportunity difference.
struct LimitedRow {
  std::int64_t segment = 0;
  double difference = std::numeric_limits<double>::quiet_NaN();
  /// The difference exceeds the threshold (NaN never does) beyond chance: a finding.
  bool issue = false;
};

/// A table's rows in published order: `order[i]` is the source row shown i-th (and the
/// frame's index label there); `ranks` holds each source row's rank within its segment.
struct RankedOrder {
  std::vector<std::size_t> order;
  std::vector<double> ranks;
};

/// Ranks `value` within each segment (descending, ties averaged, NaN unranked), then orders
/// the rows stably by (segment, rank) ascending or both descending, unranked rows last
/// within their segment.
RankedOrder rank_within_segments(std::span<const FeatureRow> rows, bool ascending);

/// The positions (in `order`) whose group volume is at least `threshold`.
std::vector<std::size_t> rows_at_least(std::span<const std::int64_t> group_volumes, std::span<const std::size_t> order,
                                       double threshold);

/// Whether the rows `shown` of a table of `rows` rows are every row in place (pandas then
/// keeps the table's plain range index).
bool rows_in_place(std::span<const std::size_t> shown, std::size_t rows);

/// The published sampling table: its rows whose group volume reaches the threshold, in
/// order (`kept`), as columns.
struct SamplingColumns {
  std::vector<std::size_t> kept;
  std::vector<std::int64_t> segment, priv_pos, priv_neg, unpriv_pos, unpriv_neg, group_volume;
  std::vector<const char*> sample_issue1, sample_issue2, sample_issue3;
};
SamplingColumns sampling_columns(std::span<const SamplingRow> rows, double group_threshold);

/// The rows of a feature table whose group volume reaches the threshold, in published order.
std::vector<std::size_t> kept_feature_rows(std::span<const FeatureRow> rows, const RankedOrder& ranked,
                                           double group_threshold);

/// A feature table's published columns: its kept rows in published order with their
/// segment, feature position, the values of each member asked, finding flag, group volume
/// and rank within the segment.
struct FeatureColumns {
  std::vector<std::size_t> kept;
  std::vector<std::int64_t> segment, group_volume;
  std::vector<std::size_t> features;
  std::vector<std::vector<double>> values;  // by member
  std::vector<char> issue;
  std::vector<double> rank;
};
FeatureColumns feature_columns(std::span<const FeatureRow> rows, const RankedOrder& ranked, double group_threshold,
                               std::span<double FeatureRow::* const> members);

/// The rows in the ranked order.
std::vector<FeatureRow> rows_in_order(std::span<const FeatureRow> rows, const RankedOrder& ranked);

/// One row of the issue table: a segment and one of its findings; `issue` is empty for a
/// segment without a sampling finding, `features` empty where the finding names none.
struct IssueRow {
  std::int64_t segment = 0;
  std::optional<std::string> issue;
  std::optional<std::vector<std::size_t>> features;
};

/// What the summary lists for a finding's feature.
enum class SummaryFeature { kFeature, kNotApplicable, kMissing };

/// One row of the summary: a finding, the feature it names, and the segments holding it.
struct SummaryRow {
  std::int64_t index = 0;  // the row's label in the published frame
  std::string issue;
  SummaryFeature feature_kind = SummaryFeature::kMissing;
  std::size_t feature = 0;
  std::vector<std::int64_t> segments;
};

struct IssueTables {
  std::vector<IssueRow> issues;  // by segment, then finding (the segment without one last)
  std::vector<SummaryRow> summary;
  /// The summary's rows before those of segments without a volume finding are dropped.
  std::size_t summary_joined = 0;
  /// Whether the summary's labels are the plain range 0..n-1 pandas keeps as such: its two
  /// parts did not both hold rows, and none was dropped.
  bool summary_range_index = true;
};

/// What the issue tables are joined from: the tables in published order.
struct IssueTableInputs {
  std::span<const SamplingRow> sampling;
  double group_threshold = 0.0;
  std::span<const FeatureRow> proxy;        // in published order
  std::span<const FeatureRow> correlation;  // in published order
  std::span<const LimitedRow> limited;
  std::span<const std::string> feature_names;  // the summary orders features by these texts
};

/// Joins the findings of every table into one row per (segment, finding) and summarises
/// them per finding and feature, outside segments that miss a sample or are too small.
IssueTables issue_tables(const IssueTableInputs& inputs);

/// The step's tables as measured (rows in measuring order) and as published: the proxy
/// table ranked ascending and the correlation table descending within each segment, and the
/// issue tables joined from the ranked rows.
struct RankedTables {
  RankedOrder proxy, correlation;
  IssueTables issues;
};

RankedTables ranked_tables(std::span<const SamplingRow> sampling, std::span<const FeatureRow> proxy,
                           std::span<const FeatureRow> correlation, std::span<const LimitedRow> limited,
                           std::span<const std::string> feature_names, double group_threshold);

}  // namespace pellar::core::pipelines
