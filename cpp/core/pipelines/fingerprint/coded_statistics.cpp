/*
 * Counts rows, present values and distinct values of categorical columns from their dictionary
 * codes, without reading the texts. The `_of` functions choose by column type, sending categorical
 * columns to the code-based counts and other types to the general statistics. Missing values are
 * left out of `unique` in the statistics, but distinct_entries and distinct_values_of include
 * them.
 */
#include "core/pipelines/fingerprint/coded_statistics.hpp"

#include <algorithm>

namespace pellar::core::pipelines::fingerprint {

ColumnStatistics coded_statistics(const datasets::TableColumn& column) {
  ColumnStatistics stats;
  stats.size = column.rows();
  std::vector<std::uint8_t> seen(column.dictionary().size(), 0);
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    // Must come before the code is used as an index, since a missing value can have a negative
    // code.
    if (!column.valid(row)) continue;
    ++stats.present;
    std::uint8_t& entry = seen[static_cast<std::size_t>(column.code(row))];
    if (entry == 0) {
      entry = 1;
      ++stats.unique;
    }
  }
  return stats;
}

std::vector<ColumnStatistics> grouped_coded_statistics(const datasets::TableColumn& column,
                                                       std::span<const std::int64_t> codes, std::int64_t groups) {
  // Groups that no row belongs to keep their default counts, so the result has one entry per
  // group.
  std::vector<ColumnStatistics> stats(static_cast<std::size_t>(std::max<std::int64_t>(groups, 0)));
  // Each (group, code) pair of a present value once: sorted, a group's distinct values are
  // its run of pairs.
  const auto entries = static_cast<std::uint64_t>(column.dictionary().size());
  std::vector<std::uint64_t> pairs;
  pairs.reserve(codes.size());
  // The loop is bounded by `codes` alone, so `codes` must not be longer than the column.
  for (std::size_t row = 0; row < codes.size(); ++row) {
    const std::int64_t group = codes[row];
    if (group < 0 || group >= groups) continue;
    ColumnStatistics& counts = stats[static_cast<std::size_t>(group)];
    ++counts.size;
    const auto at = static_cast<std::int64_t>(row);
    if (!column.valid(at)) continue;
    ++counts.present;
    // Codes are below `entries`, so a pair is unique and dividing by `entries` gives the group
    // back: with 5 entries, group 2 and code 3 make 13, and 13 / 5 is 2.
    pairs.push_back(static_cast<std::uint64_t>(group) * entries + static_cast<std::uint64_t>(column.code(at)));
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  // With an empty dictionary no present value has added a pair, so the division by `entries` is
  // not reached.
  for (const std::uint64_t pair : pairs) ++stats[static_cast<std::size_t>(pair / entries)].unique;
  return stats;
}

std::int64_t distinct_entries(const datasets::TableColumn& column) {
  std::vector<std::uint8_t> seen(column.dictionary().size(), 0);
  std::int64_t distinct = 0;
  bool uncoded = false;  // a negative code: missing, one value whatever its source
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    // Validity is not asked here: a missing marker that has its own dictionary entry counts as a
    // value. Codes 0, 0, 2, -1, -1 give two entries plus one for the negative codes, 3 in all.
    const std::int32_t code = column.code(row);
    if (code < 0) {
      uncoded = true;
      continue;
    }
    std::uint8_t& entry = seen[static_cast<std::size_t>(code)];
    if (entry == 0) {
      entry = 1;
      ++distinct;
    }
  }
  return distinct + (uncoded ? 1 : 0);
}

std::int64_t distinct_values_of(const datasets::TableColumn& column) {
  if (column.type() == datasets::ColumnType::kCategorical) return distinct_entries(column);
  return distinct_with_missing(column);
}

ColumnStatistics statistics_of(const datasets::TableColumn& column) {
  if (column.type() == datasets::ColumnType::kCategorical) return coded_statistics(column);
  return column_statistics(column, StatisticsWanted{});
}

std::vector<ColumnStatistics> grouped_statistics_of(const datasets::TableColumn& column,
                                                    std::span<const std::int64_t> codes, std::int64_t groups) {
  if (column.type() == datasets::ColumnType::kCategorical) return grouped_coded_statistics(column, codes, groups);
  return grouped_statistics(column, codes, groups, StatisticsWanted{});
}

}  // namespace pellar::core::pipelines::fingerprint
