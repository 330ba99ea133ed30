#include "core/datasets/row_origins.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/parallel.hpp"

namespace pellar::core::datasets {
namespace {

// Cells are compared across two tables, whose categorical codes number different
// dictionaries: a cell is keyed by what it holds (a number, an instant, a text), with one
// key for every missing value.
constexpr std::uint64_t kMissing = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kNumberSeed = 1;
constexpr std::uint64_t kInstantSeed = 2;
constexpr std::uint64_t kTextSeed = 3;

std::uint64_t number_key(double value) {
  if (value == 0.0) value = 0.0;  // -0.0 is 0.0
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  return XXH3_64bits_withSeed(&bits, sizeof bits, kNumberSeed);
}

// The keys of one column's cells at `rows` (every row when `rows` is empty and `all`).
std::vector<std::uint64_t> cell_keys(const TableColumn& column, std::span<const std::int64_t> rows, bool all) {
  // A dictionary entry is keyed once: by its number when the column's values compare as
  // numbers (an object column of integers beside a numeric one), else by its text.
  std::vector<std::uint64_t> entries;
  if (column.type() == ColumnType::kCategorical) {
    const std::vector<std::string>& dictionary = column.dictionary();
    const bool numbers = column.coded_values() == CodedValues::kNumbers;
    entries.resize(dictionary.size());
    for (std::size_t e = 0; e < dictionary.size(); ++e) {
      if (!column.missing_entries().empty() && column.missing_entries()[e] != 0) {
        entries[e] = kMissing;
      } else if (numbers) {
        const double value = column.dictionary_numbers()[e];
        entries[e] = std::isnan(value) ? kMissing : number_key(value);
      } else {
        entries[e] = XXH3_64bits_withSeed(dictionary[e].data(), dictionary[e].size(), kTextSeed);
      }
    }
  }
  const std::size_t count = all ? static_cast<std::size_t>(column.rows()) : rows.size();
  std::vector<std::uint64_t> keys(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t row = all ? static_cast<std::int64_t>(k) : rows[k];
    if (!column.valid(row)) {
      keys[k] = kMissing;
      continue;
    }
    switch (column.type()) {
      case ColumnType::kCategorical:
        keys[k] = entries[static_cast<std::size_t>(column.code(row))];
        break;
      case ColumnType::kDateTime: {
        const std::int64_t instant = column.int64(row);
        keys[k] = XXH3_64bits_withSeed(&instant, sizeof instant, kInstantSeed);
        break;
      }
      default:
        keys[k] = number_key(column.number(row));
        break;
    }
  }
  return keys;
}

// Whether every key of `later` is among `earlier` as often at least: the later rows hold
// the column's values as the earlier table does (a changed column does not). Both are
// sorted copies walked together, which for a million rows is several times quicker than
// counting in a hash map.
bool held_as_before(std::vector<std::uint64_t> later, std::vector<std::uint64_t> earlier) {
  std::sort(later.begin(), later.end());
  std::sort(earlier.begin(), earlier.end());
  return std::includes(earlier.begin(), earlier.end(), later.begin(), later.end());
}

// Each row's key over the chosen columns' cell keys, in column order.
void add_to_row_keys(std::vector<std::uint64_t>& rows, const std::vector<std::uint64_t>& cells) {
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::uint64_t pair[2] = {rows[k], cells[k]};
    rows[k] = XXH3_64bits(pair, sizeof pair);
  }
}

}  // namespace

RowOrigins row_origins(const Table& later, std::span<const std::int64_t> later_rows, const Table& earlier,
                       std::span<const std::int64_t> same_labels, std::span<const std::string> telling_apart) {
  RowOrigins out;
  // The columns both tables have, by name; each is checked on its own (on all cores), and
  // the row keys are then folded from the columns kept, one column's keys at a time.
  std::vector<std::pair<const TableColumn*, const TableColumn*>> shared;
  for (const TableColumn& column : later.columns()) {
    const std::int64_t at = earlier.find(column.name());
    if (at >= 0) shared.emplace_back(&column, &earlier.column(static_cast<std::size_t>(at)));
  }
  std::vector<std::uint8_t> kept(shared.size(), 0);
  common::parallel_blocks(shared.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      kept[c] = held_as_before(cell_keys(*shared[c].first, later_rows, false), cell_keys(*shared[c].second, {}, true));
    }
  });
  bool finding = false;
  for (std::size_t c = 0; c < shared.size() && !finding; ++c) {
    finding = kept[c] != 0 &&
              std::find(telling_apart.begin(), telling_apart.end(), shared[c].first->name()) == telling_apart.end();
  }
  if (!finding) return out;
  std::vector<std::uint64_t> later_keys(later_rows.size(), 0);
  std::vector<std::uint64_t> earlier_keys(static_cast<std::size_t>(earlier.rows()), 0);
  for (std::size_t c = 0; c < shared.size(); ++c) {
    if (kept[c] == 0) continue;
    add_to_row_keys(later_keys, cell_keys(*shared[c].first, later_rows, false));
    add_to_row_keys(earlier_keys, cell_keys(*shared[c].second, {}, true));
  }

  if (!same_labels.empty() && same_labels.size() == later_rows.size()) {
    bool same = true;
    for (std::size_t k = 0; k < later_rows.size() && same; ++k) {
      const std::int64_t row = same_labels[k];
      same = row >= 0 && row < earlier.rows() && earlier_keys[static_cast<std::size_t>(row)] == later_keys[k];
    }
    if (same) {
      out.origin = RowOrigin::kSameLabels;
      return out;
    }
  }

  // The earlier rows by key, in their order; rows of one key are taken in turn.
  std::vector<std::pair<std::uint64_t, std::int64_t>> sorted(earlier_keys.size());
  for (std::size_t row = 0; row < earlier_keys.size(); ++row) {
    sorted[row] = {earlier_keys[row], static_cast<std::int64_t>(row)};
  }
  std::sort(sorted.begin(), sorted.end());
  std::unordered_map<std::uint64_t, std::size_t> next;
  std::vector<std::int64_t> rows(later_keys.size());
  for (std::size_t k = 0; k < later_keys.size(); ++k) {
    auto [cursor, added] = next.try_emplace(later_keys[k], 0);
    if (added) {
      auto first = std::lower_bound(sorted.begin(), sorted.end(), std::pair{later_keys[k], std::int64_t{0}});
      cursor->second = static_cast<std::size_t>(first - sorted.begin());
    }
    if (cursor->second >= sorted.size() || sorted[cursor->second].first != later_keys[k]) return out;
    rows[k] = sorted[cursor->second++].second;
  }
  out.origin = RowOrigin::kMatched;
  out.rows = std::move(rows);
  return out;
}

}  // namespace pellar::core::datasets
