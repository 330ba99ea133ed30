#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/pipelines/profile_tables.hpp"

namespace pellar::core::pipelines {

// The profiler's measurements before they are tabulated: the statistic of every profiled
// feature in every segment and over all rows, the profile rows drawn from them, and the
// kinds of the published columns.

/// The statistic of every feature in every segment and over all rows.
struct ProfileStatistics {
  std::vector<std::vector<std::int64_t>> segments;  // each segment's row positions
  std::vector<std::vector<double>> statistic;       // [feature][segment]
  std::vector<double> all_statistic;                // [feature]
  std::vector<char> profiled;                       // [feature]: described by the profile

  /// Sizes the statistics for `features` features over the segments: every value NaN,
  /// every feature profiled.
  void reset(std::size_t features);
};

/// The rows 0..rows-1.
std::vector<std::int64_t> all_positions(std::int64_t rows);

/// The mean of the feature `f` over all `rows` rows and over each segment's rows, for every
/// feature with `native[f]` set (its values are `numbers[f]`), in parallel. The other
/// features' statistics are left as they are.
void profile_means(ProfileStatistics& statistics, std::span<const std::span<const double>> numbers,
                   std::span<const char> native, std::int64_t rows);

/// The profile rows, segment by segment and feature by feature, of the profiled features:
/// each segment statistic's index against the feature's statistic over all rows, compared
/// with the band 100 +- `index_threshold`. `segment_numbers` are the segments' numbers.
std::vector<ProfileRow> profile_rows(const ProfileStatistics& statistics, std::span<const std::int64_t> segment_numbers,
                                     double index_threshold);

/// The dtypes of the published profile columns, as pandas gives them for the joined table: a
/// column of whole numbers holding a missing value is real; without any profile row every
/// column of the profile is real.
struct ProfileDtypes {
  const char* segment;
  const char* text;
  const char* index;
  const char* volume;
};

ProfileDtypes profile_dtypes(const ProfileTables& tables, bool no_rows, bool no_differences);

/// The columns of a published profile table (the clean one, or with `top` the top rows of
/// each segment), row by row; `labels` are the rows' labels, `features` their features'
/// positions, and `comparison` null where a row has no index.
struct ProfileColumns {
  std::vector<std::int64_t> labels, segment;
  std::vector<std::size_t> features;
  std::vector<double> all, statistic, index, ranking, volume, rank, difference;
  std::vector<const char*> comparison, limited;
};

ProfileColumns profile_columns(const ProfileTables& tables, std::span<const ProfileRow> rows, bool top);

}  // namespace pellar::core::pipelines
