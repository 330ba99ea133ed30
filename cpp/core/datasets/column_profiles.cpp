#include "core/datasets/column_profiles.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "common/errors.hpp"
#include "common/parallel.hpp"

namespace pellar::core::datasets {

namespace {

// Groups rows by a key read per row, in order of the keys' first appearance.
template <typename Key, typename KeyOf>
std::vector<ValueGroup> grouped_by(const TableColumn& column, KeyOf key_of) {
  std::vector<ValueGroup> groups;
  std::unordered_map<Key, std::size_t> index;
  // A flagged cell is the one missing value at its first appearance; it groups no rows.
  std::optional<std::size_t> missing;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    if (column.flagged(row)) {
      if (!missing) {
        missing = groups.size();
        groups.push_back({row, true, {}});
      }
      continue;
    }
    const Key key = key_of(row);
    auto [found, added] = index.try_emplace(key, groups.size());
    if (added) groups.push_back({row, false, {}});
    groups[found->second].rows.push_back(row);
  }
  return groups;
}

// Whether a missing entry's text is that of a marker pandas tells apart from the others by
// its own kind (None, a float NaN, pandas' NA); two cells of other missing kinds that write
// one text (NaT of pandas and of NumPy, say) may be two values to pandas.
bool known_marker(std::string_view text) { return text == "None" || text == "nan" || text == "<NA>"; }

// The groups of a coded column whose values compare by their texts or by their numbers: the
// entries of one value (texts: each entry; numbers: the entries of one number, 1, 1.0 and
// True alike) share a group, and a missing marker's group holds no rows.
std::optional<std::vector<ValueGroup>> coded_groups(const TableColumn& column) {
  const std::vector<std::string>& dictionary = column.dictionary();
  const std::vector<std::uint8_t>& flags = column.missing_entries();
  // The entry that stands for each entry's value.
  std::vector<std::size_t> value_entry(dictionary.size());
  std::unordered_map<double, std::size_t> first_of_number;
  for (std::size_t entry = 0; entry < dictionary.size(); ++entry) {
    const bool missing = !flags.empty() && flags[entry] != 0;
    if (missing && !known_marker(dictionary[entry])) return std::nullopt;
    value_entry[entry] = entry;
    if (!missing && column.coded_values() == CodedValues::kNumbers) {
      const double number = column.dictionary_numbers()[entry];
      value_entry[entry] = first_of_number.try_emplace(number == 0.0 ? 0.0 : number, entry).first->second;
    }
  }
  std::vector<ValueGroup> groups;
  std::vector<std::int64_t> index(dictionary.size(), -1);
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    const std::int32_t code = column.code(row);
    if (code < 0) return std::nullopt;
    auto& slot = index[value_entry[static_cast<std::size_t>(code)]];
    const bool missing = !flags.empty() && flags[static_cast<std::size_t>(code)] != 0;
    if (slot < 0) {
      slot = static_cast<std::int64_t>(groups.size());
      groups.push_back({row, missing, {}});
    }
    if (!missing) groups[static_cast<std::size_t>(slot)].rows.push_back(row);
  }
  return groups;
}

// The summary `summarise(column, kind, rows, all_rows)` of every column of `table`, over all
// rows when `groups` is empty, else over each group (entry g * columns + c), on all cores.
template <typename Summary, typename Summarise>
std::vector<std::optional<Summary>> summaries_by_pass(const Table& table, std::span<const FeatureType> kinds,
                                                      std::span<const ValueGroup> groups, Summarise summarise) {
  const std::size_t columns = table.size();
  if (kinds.size() != columns) throw common::InvalidArgument("A profile needs one kind per column.");
  const bool all_rows = groups.empty();
  const std::size_t passes = all_rows ? 1 : groups.size();
  std::vector<std::optional<Summary>> out(passes * columns);
  common::parallel_blocks(columns, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      for (std::size_t g = 0; g < passes; ++g) {
        const std::span<const std::int64_t> rows = all_rows ? std::span<const std::int64_t>() : groups[g].rows;
        out[g * columns + c] = summarise(table.column(c), kinds[c], rows, all_rows);
      }
    }
  });
  return out;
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
        if (std::isnan(value) || column.flagged(row)) {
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
      return grouped_by<std::int64_t>(column, [&](std::int64_t row) { return column.int64(row); });
    case ColumnType::kBool:
      return grouped_by<bool>(column, [&](std::int64_t row) { return column.boolean(row); });
    case ColumnType::kCategorical:
      if (column.coded_values() == CodedValues::kOther) return std::nullopt;
      return coded_groups(column);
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
  return summaries_by_pass<NumberSummary>(table, kinds, groups, kind_summary);
}

std::optional<DateSummary> date_summary(const TableColumn& column, std::span<const std::int64_t> rows, bool all_rows) {
  // A zoned column is summarised by its UTC instants, as the dataset reads its values.
  if (column.type() != ColumnType::kDateTime) return std::nullopt;
  DateSummary summary;
  std::vector<std::int64_t> instants;
  const auto count = all_rows ? column.rows() : static_cast<std::int64_t>(rows.size());
  instants.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t row = all_rows ? i : rows[static_cast<std::size_t>(i)];
    if (column.valid(row)) instants.push_back(column.int64(row));
  }
  summary.missing = count - static_cast<std::int64_t>(instants.size());
  if (instants.empty()) return summary;
  // The distinct instants are counted as the integers of a numeric column are; the extremes
  // are kept exact (nanoseconds reach past a double's whole numbers).
  summary.distinct = summarise_numbers(std::span<const std::int64_t>(instants)).distinct;
  const auto [earliest, latest] = std::minmax_element(instants.begin(), instants.end());
  summary.earliest = *earliest;
  summary.latest = *latest;
  return summary;
}

std::vector<std::optional<DateSummary>> date_summaries(const Table& table, std::span<const FeatureType> kinds,
                                                       std::span<const ValueGroup> groups) {
  return summaries_by_pass<DateSummary>(
      table, kinds, groups,
      [](const TableColumn& column, FeatureType kind, std::span<const std::int64_t> rows, bool all_rows) {
        return kind == FeatureType::Date ? date_summary(column, rows, all_rows) : std::nullopt;
      });
}

}  // namespace pellar::core::datasets
