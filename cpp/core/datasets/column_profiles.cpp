#include "core/datasets/column_profiles.hpp"

#include <cmath>
#include <unordered_map>

#include "common/errors.hpp"
#include "common/parallel.hpp"

namespace pellar::core::datasets {

namespace {

// Groups rows by a key read per row, in order of the keys' first appearance.
template <typename Key, typename KeyOf>
std::vector<ValueGroup> grouped_by(std::int64_t rows, KeyOf key_of) {
  std::vector<ValueGroup> groups;
  std::unordered_map<Key, std::size_t> index;
  for (std::int64_t row = 0; row < rows; ++row) {
    const Key key = key_of(row);
    auto [found, added] = index.try_emplace(key, groups.size());
    if (added) groups.push_back({row, false, {}});
    groups[found->second].rows.push_back(row);
  }
  return groups;
}

}  // namespace

std::optional<std::vector<ValueGroup>> value_groups(const TableColumn& column) {
  const std::int64_t rows = column.rows();
  switch (column.type()) {
    case ColumnType::kFloat64: {
      // NaN is one missing value at its first appearance; it groups no rows.
      std::vector<ValueGroup> groups;
      std::unordered_map<double, std::size_t> index;
      std::optional<std::size_t> missing;
      for (std::int64_t row = 0; row < rows; ++row) {
        const double value = column.float64(row);
        if (std::isnan(value)) {
          if (!missing) {
            missing = groups.size();
            groups.push_back({row, true, {}});
          }
          continue;
        }
        auto [found, added] = index.try_emplace(value == 0.0 ? 0.0 : value, groups.size());
        if (added) groups.push_back({row, false, {}});
        groups[found->second].rows.push_back(row);
      }
      return groups;
    }
    case ColumnType::kInt64:
      return grouped_by<std::int64_t>(rows, [&](std::int64_t row) { return column.int64(row); });
    case ColumnType::kBool:
      return grouped_by<bool>(rows, [&](std::int64_t row) { return column.boolean(row); });
    case ColumnType::kCategorical:
      // Missing cells of an object column may be None or NaN: two values to pandas.
      if (!column.plain_texts() || column.missing_count() > 0) return std::nullopt;
      return grouped_by<std::int32_t>(rows, [&](std::int64_t row) { return column.code(row); });
    case ColumnType::kDateTime:
      break;
  }
  return std::nullopt;
}

std::optional<NumberSummary> kind_summary(const TableColumn& column, FeatureType kind,
                                          std::span<const std::int64_t> rows, bool all_rows) {
  if (kind == FeatureType::Date) return std::nullopt;
  if (kind == FeatureType::Continuous && column.type() == ColumnType::kCategorical) return std::nullopt;
  return all_rows ? profile_summary(column) : profile_summary(column, rows);
}

std::vector<std::optional<NumberSummary>> profile_summaries(const Table& table, std::span<const FeatureType> kinds,
                                                            std::span<const ValueGroup> groups) {
  const std::size_t columns = table.size();
  if (kinds.size() != columns) throw common::InvalidArgument("A profile needs one kind per column.");
  const bool all_rows = groups.empty();
  const std::size_t passes = all_rows ? 1 : groups.size();
  std::vector<std::optional<NumberSummary>> out(passes * columns);
  common::parallel_blocks(columns, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      for (std::size_t g = 0; g < passes; ++g) {
        const std::span<const std::int64_t> rows = all_rows ? std::span<const std::int64_t>() : groups[g].rows;
        out[g * columns + c] = kind_summary(table.column(c), kinds[c], rows, all_rows);
      }
    }
  });
  return out;
}

}  // namespace pellar::core::datasets
