#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/pipelines/bias_statistics.hpp"

namespace pellar::core::pipelines {

// The profiler's result tables: each (segment, feature) profile row joined with its
// segment's bias difference, ranked within the segment, flagged where the difference is too
// large, filtered by group volume and cut to each segment's top rows. Rows are plain structs;
// the Python edge only turns the answers into frames.

/// One (segment, feature) row of the profile.
struct ProfileRow {
  std::int64_t segment = 0;
  std::size_t feature = 0;
  double all_statistic = std::numeric_limits<double>::quiet_NaN();
  double segment_statistic = std::numeric_limits<double>::quiet_NaN();
  /// The profile index; none when it is not a finite number (then no ranking or comparison).
  std::optional<std::int64_t> index;
  Comparison comparison = Comparison::kWithin;
  std::int64_t group_volume = 0;

  /// |index - 100|, NaN without an index.
  double ranking() const;
};

/// A segment's bias difference, in the order the store lists them.
struct SegmentDifference {
  std::int64_t segment = 0;
  double difference = std::numeric_limits<double>::quiet_NaN();
};

struct ProfileTableInputs {
  std::span<const ProfileRow> rows;  // segment by segment, feature by feature
  std::span<const SegmentDifference> differences;
  double limited_features_threshold = 0.0;
  double group_threshold = 0.0;
  std::size_t top_rows = 5;
};

/// One row of the joined table: a profile row with its segment's difference, or a segment
/// that has a difference but no profile row (`profile` empty).
struct JoinedProfileRow {
  std::optional<std::size_t> profile;  // position in the inputs' rows
  std::int64_t segment = 0;
  double difference = std::numeric_limits<double>::quiet_NaN();
  double rank = std::numeric_limits<double>::quiet_NaN();  // within the segment, descending
  bool limited_features_issue = false;                     // the difference exceeds the threshold
};

struct ProfileTables {
  /// Ordered by segment (ascending), then as the profile rows came; a row's position here is
  /// its label in the published tables.
  std::vector<JoinedProfileRow> joined;
  /// Positions of the clean table's rows: by segment and rank, both descending (unranked rows
  /// last within their segment), where the group volume reaches the threshold.
  std::vector<std::size_t> clean;
  /// Positions of the top table's rows: the clean rows by segment and rank ascending, the
  /// first `top_rows` of each segment.
  std::vector<std::size_t> top;
  /// Whether some joined row has no profile row (its volume, index and ranking are missing).
  bool segments_without_profile = false;
  /// Whether some joined row has no profile index.
  bool missing_index = false;
};

/// Joins, ranks, flags, filters and cuts the profile as described above.
ProfileTables profile_tables(const ProfileTableInputs& inputs);

}  // namespace pellar::core::pipelines
