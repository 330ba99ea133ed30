#include "core/pipelines/profile_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>

#include "core/pipelines/protected_stats_tables.hpp"

namespace pellar::core::pipelines {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The profile rows with every segment's difference, segments in ascending order; a segment
// with a difference and no profile row gets a row of its own.
std::vector<JoinedProfileRow> joined_rows(const ProfileTableInputs& inputs) {
  std::map<std::int64_t, std::vector<std::size_t>> by_segment;
  for (std::size_t i = 0; i < inputs.rows.size(); ++i) by_segment[inputs.rows[i].segment].push_back(i);
  std::map<std::int64_t, double> differences;
  for (const SegmentDifference& entry : inputs.differences) {
    differences.try_emplace(entry.segment, entry.difference);
    by_segment.try_emplace(entry.segment);
  }
  std::vector<JoinedProfileRow> joined;
  joined.reserve(inputs.rows.size() + inputs.differences.size());
  for (const auto& [segment, members] : by_segment) {
    const auto found = differences.find(segment);
    const double difference = found == differences.end() ? kNaN : found->second;
    JoinedProfileRow row;
    row.segment = segment;
    row.difference = difference;
    // NaN is never greater than the threshold.
    row.limited_features_issue = difference > inputs.limited_features_threshold;
    if (members.empty()) joined.push_back(row);
    for (std::size_t member : members) {
      row.profile = member;
      joined.push_back(row);
    }
  }
  return joined;
}

}  // namespace

double ProfileRow::ranking() const { return index ? static_cast<double>(std::llabs(*index - 100)) : kNaN; }

ProfileTables profile_tables(const ProfileTableInputs& inputs) {
  ProfileTables out;
  out.joined = joined_rows(inputs);
  // The ranks and orders within segments are those of the protected statistics' tables.
  std::vector<FeatureRow> ranked(out.joined.size());
  std::vector<std::int64_t> volumes(out.joined.size(), 0);
  std::vector<char> kept(out.joined.size(), 0);
  for (std::size_t i = 0; i < out.joined.size(); ++i) {
    const JoinedProfileRow& row = out.joined[i];
    ranked[i].segment = row.segment;
    if (!row.profile) {
      out.segments_without_profile = true;
      out.missing_index = true;
      continue;
    }
    const ProfileRow& profile = inputs.rows[*row.profile];
    ranked[i].value = profile.ranking();
    volumes[i] = profile.group_volume;
    out.missing_index = out.missing_index || !profile.index;
  }
  const RankedOrder descending = rank_within_segments(ranked, false);
  for (std::size_t i = 0; i < out.joined.size(); ++i) out.joined[i].rank = descending.ranks[i];
  // A row without a profile has no volume and never reaches the threshold.
  for (std::size_t position : rows_at_least(volumes, descending.order, inputs.group_threshold)) {
    if (!out.joined[position].profile) continue;
    out.clean.push_back(position);
    kept[position] = 1;
  }
  const RankedOrder ascending = rank_within_segments(ranked, true);
  std::map<std::int64_t, std::size_t> shown;
  for (std::size_t position : ascending.order) {
    if (kept[position] == 0) continue;
    std::size_t& count = shown[out.joined[position].segment];
    if (count < inputs.top_rows) out.top.push_back(position);
    ++count;
  }
  return out;
}

}  // namespace pellar::core::pipelines
