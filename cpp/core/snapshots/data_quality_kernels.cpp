/*
 * Reduces table columns to counts, then turns those counts into shares and verdicts. The work on
 * one column is a plain function, and the many-column forms run it in parallel, each column
 * writing only its own slot of a result sized beforehand. Two routes compare the categories of two
 * datasets: one matches by codes that both sides share, the other by text, because each side has
 * its own dictionary. Both routes treat the missing values of a side as one category and fill the
 * same per-side summaries. No state is kept between calls.
 */
#include "core/snapshots/data_quality_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/known_names.hpp"
#include "common/parallel.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/outlier_multiplicity.hpp"

namespace pellar::core::snapshots {

using datasets::ColumnType;
using datasets::TableColumn;

CellTally tally_cells(const TableColumn& column) {
  CellTally tally;
  const std::int64_t rows = column.rows();
  switch (column.type()) {
    case ColumnType::kFloat64:
      for (std::int64_t row = 0; row < rows; ++row) {
        const double value = column.float64(row);
        const bool empty = std::isnan(value) || column.flagged(row);
        tally.empty += empty;
        // `!empty` keeps a flagged cell out of the zero count whatever number is stored under the
        // flag. The cells 0.0, NaN, -0.0 and a flagged 0.0 give empty 2 and zero 2, since -0.0
        // equals 0.0.
        tally.zero += !empty && value == 0.0;
      }
      return tally;
    case ColumnType::kInt64:
      // NumPy integers and booleans have no empty cell; nullable ones have their flagged cells.
      for (std::int64_t row = 0; row < rows; ++row) {
        const bool empty = column.flagged(row);
        tally.empty += empty;
        tally.zero += !empty && column.int64(row) == 0;
      }
      return tally;
    case ColumnType::kBool:
      for (std::int64_t row = 0; row < rows; ++row) {
        const bool empty = column.flagged(row);
        tally.empty += empty;
        tally.zero += !empty && !column.boolean(row);
      }
      return tally;
    case ColumnType::kDateTime:
    case ColumnType::kCategorical:
      // `zero` stays 0 for these types, so they add only their missing cells to
      // `sparsity_density`.
      tally.empty = column.missing_count();
      return tally;
  }
  return tally;
}

// Stops at the first value with a fractional part: 2.0, NaN, 3.5 returns true at the third. A
// column of NaN alone, or one without rows, returns false.
bool has_fractional_values(const TableColumn& column) {
  if (column.type() != ColumnType::kFloat64) return false;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    const double value = column.float64(row);
    // fmod keeps the sign where Python's % does not; both are zero together, and both NaN
    // for an infinity.
    if (!std::isnan(value) && !(std::fmod(value, 1.0) == 0.0)) return true;
  }
  return false;
}

std::vector<CellTally> tally_columns(std::span<const TableColumn> columns) {
  std::vector<CellTally> tallies(columns.size());
  common::parallel_blocks(columns.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) tallies[i] = tally_cells(columns[i]);
  });
  return tallies;
}

std::int64_t count_zscore_outliers(const TableColumn& column, double threshold, std::span<const std::int64_t> order,
                                   std::size_t columns) {
  // The present values in row order (one copy of the column per thread), read at the
  // order's rows when it has one.
  std::vector<double> present;
  // An empty `order` stands for the column's own row order, not for a selection of no rows.
  if (order.empty()) {
    present = datasets::present_numbers(datasets::column_numbers(column));
  } else {
    // Each row reads the number the whole column's copy would hold there.
    const bool nullable = column.nullable();
    const bool floats = !nullable && column.type() == datasets::ColumnType::kFloat64;
    // An unsigned value can lie beyond the signed 64-bit range, so unsigned columns are kept off
    // the `int64` read and go through `number_at`.
    const bool integers = !nullable && column.type() == datasets::ColumnType::kInt64 &&
                          column.source_kind() != datasets::StorageKind::kUnsigned;
    // The rows are read at random: the eight-byte values read in place are asked for a few
    // rows ahead.
    constexpr std::size_t kAhead = 16;
    // Null for columns that are not read in place, which also switches off the prefetch in the
    // loop.
    const auto* values = floats || integers ? static_cast<const char*>(column.data()) : nullptr;
    // The stride is scaled by eight to give bytes, because `values` is a char pointer: a stride of
    // 3 puts neighbouring rows 24 bytes apart.
    const auto step = static_cast<std::int64_t>(column.stride()) * 8;
    present.reserve(order.size());
    // Floating-point sums depend on the order of their terms, so the values must be collected in
    // the sequence of `order`. Collecting them in storage order could move the mean and deviation
    // in their last bits, and with them a value that lies right at the limit.
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The bound keeps the look-ahead inside `order`: with 20 rows the last prefetch happens at i
      // = 3, for `order[19]`.
      if (i + kAhead < order.size() && values != nullptr) __builtin_prefetch(values + order[i + kAhead] * step);
      const std::int64_t row = order[i];
      const double value = nullable   ? column.number(row)
                           : floats   ? column.float64(row)
                           : integers ? static_cast<double>(column.int64(row))
                                      : datasets::number_at(column, row);
      if (!std::isnan(value)) present.push_back(value);
    }
  }
  const double deviation = datasets::population_std_of(present);
  // Written as a negation so that a NaN deviation returns here too; `deviation <= 0.0` would be
  // false for NaN and let it through to the outlier search.
  if (!(deviation > 0.0)) return 0;
  const double mean = datasets::mean_of(present);
  return static_cast<std::int64_t>(datasets::outlier_positions(present, mean, deviation, threshold, columns).size());
}

std::vector<std::int64_t> zscore_outlier_counts(std::span<const TableColumn> columns, double threshold,
                                                std::span<const std::span<const std::int64_t>> orders) {
  std::vector<std::int64_t> counts(columns.size());
  common::parallel_blocks(columns.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // `orders` is either empty as a whole or has an entry for each column, since it is indexed
      // by the column's position.
      counts[i] = count_zscore_outliers(columns[i], threshold,
                                        orders.empty() ? std::span<const std::int64_t>() : orders[i], columns.size());
    }
  });
  return counts;
}

// Records the first position and row count of each code per side, then sorts the codes into
// shared, missing and unknown. With codes 0, 1, -1, 0, 1, 2, `base_rows` 4 and `categories` 3, the
// base has 3 categories and the comparison 2; `missing` is {0, 2} with counts {2, 1}, and
// `unknown` is {1} with count {1}. Codes index the arrays unchecked, so each must be below
// `categories`.
CategoryComparison compare_category_codes(std::span<const std::int64_t> codes, std::int64_t base_rows,
                                          std::int64_t categories) {
  const auto count = static_cast<std::size_t>(categories);
  // -1 means not seen yet, which cannot clash with a real position because positions start at 0.
  std::vector<std::int64_t> first_base(count, -1);
  std::vector<std::int64_t> first_comparison(count, -1);
  std::vector<std::int64_t> base_counts(count, 0);
  std::vector<std::int64_t> comparison_counts(count, 0);
  std::int64_t base_missing = -1;
  std::int64_t comparison_missing = -1;
  std::int64_t base_missing_count = 0;
  std::int64_t comparison_missing_count = 0;
  const auto rows = static_cast<std::int64_t>(codes.size());
  for (std::int64_t row = 0; row < rows; ++row) {
    const std::int64_t code = codes[static_cast<std::size_t>(row)];
    const bool base = row < base_rows;
    // Comparison positions restart at 0: with `base_rows` 4, row 5 of the joined codes is
    // comparison row 1.
    const std::int64_t position = base ? row : row - base_rows;
    if (code < 0) {
      std::int64_t& missing = base ? base_missing : comparison_missing;
      if (missing < 0) missing = position;
      ++(base ? base_missing_count : comparison_missing_count);
      continue;
    }
    std::int64_t& first = (base ? first_base : first_comparison)[static_cast<std::size_t>(code)];
    if (first < 0) first = position;
    ++(base ? base_counts : comparison_counts)[static_cast<std::size_t>(code)];
  }
  CategoryComparison out;
  // The minimum covers a `base_rows` larger than the number of codes: all rows then belong to the
  // base and the comparison gets 0.
  out.base_side.rows = std::min(rows, base_rows);
  out.comparison_side.rows = rows - out.base_side.rows;
  // Walking the codes upwards puts `missing` and `unknown` in code order, not in order of first
  // appearance.
  for (std::size_t code = 0; code < count; ++code) {
    const bool in_base = first_base[code] >= 0;
    const bool in_comparison = first_comparison[code] >= 0;
    out.base_count += in_base ? 1 : 0;
    out.comparison_count += in_comparison ? 1 : 0;
    // Called for codes this side lacks as well, with a count of 0, so `add_category` has to keep
    // accepting zero.
    out.base_side.add_category(base_counts[code]);
    out.comparison_side.add_category(comparison_counts[code]);
    if (in_base && in_comparison) {
      out.base_side.add_shared(base_counts[code]);
      out.comparison_side.add_shared(comparison_counts[code]);
    }
    if (in_base && !in_comparison) {
      out.missing.push_back(first_base[code]);
      out.missing_counts.push_back(base_counts[code]);
    }
    if (in_comparison && !in_base) {
      out.unknown.push_back(first_comparison[code]);
      out.unknown_counts.push_back(comparison_counts[code]);
    }
  }
  out.base_side.add_category(base_missing_count);
  out.comparison_side.add_category(comparison_missing_count);
  if (base_missing_count > 0 && comparison_missing_count > 0) {
    out.base_side.add_shared(base_missing_count);
    out.comparison_side.add_shared(comparison_missing_count);
  }
  if (base_missing >= 0) ++out.base_count;
  if (comparison_missing >= 0) ++out.comparison_count;
  // The missing category has no code of its own, so it is handled after the loop and, when only
  // one side has it, comes last in that side's list.
  if (base_missing >= 0 && comparison_missing < 0) {
    out.missing.push_back(base_missing);
    out.missing_counts.push_back(base_missing_count);
  }
  if (comparison_missing >= 0 && base_missing < 0) {
    out.unknown.push_back(comparison_missing);
    out.unknown_counts.push_back(comparison_missing_count);
  }
  return out;
}

namespace {

// The present entries of a text column (the entries of its rows that are not missing, in
// dictionary order) and the first of `rows` holding a missing value. `rows` are the column's
// rows each once, so which entries are present does not depend on their order: the codes are
// read in place, and the rows are walked only until the first missing value.
struct Appearances {
  // Indexes into this column's own dictionary; the same index in the other column may stand for
  // another text.
  std::vector<std::int32_t> entries;
  // Indexed by dictionary entry, not by position in `entries`.
  std::vector<std::int64_t> rows_of;  // the rows holding each dictionary entry
  std::int64_t first_missing = -1;
  // A sum, since more than one dictionary entry can be marked missing.
  std::int64_t missing_rows = 0;
  CategorySide side;
};

Appearances appearances_of(const datasets::TableColumn& column, std::span<const std::int64_t> rows) {
  const std::vector<std::int32_t>& codes = column.codes();
  const std::vector<std::uint8_t>& missing = column.missing_entries();
  Appearances out;
  out.rows_of.assign(column.dictionary().size(), 0);
  // Each code must be a valid dictionary index. Missing cells are marked through their entry here,
  // not by a negative code as in `compare_category_codes`.
  for (std::int32_t code : codes) ++out.rows_of[static_cast<std::size_t>(code)];
  out.side.rows = static_cast<std::int64_t>(codes.size());
  bool any_missing = false;
  for (std::size_t entry = 0; entry < out.rows_of.size(); ++entry) {
    // A dictionary may list texts that no row holds; they are skipped so that they do not count as
    // categories.
    if (out.rows_of[entry] == 0) continue;
    if (!missing.empty() && missing[entry] != 0) {
      any_missing = true;
      out.missing_rows += out.rows_of[entry];
    } else {
      out.entries.push_back(static_cast<std::int32_t>(entry));
      out.side.add_category(out.rows_of[entry]);
    }
  }
  out.side.add_category(out.missing_rows);
  // This return also protects the loop below, which indexes `missing`: that list may be empty, but
  // not once a missing entry was found.
  if (!any_missing) return out;
  for (std::int64_t row : rows) {
    if (missing[static_cast<std::size_t>(codes[static_cast<std::size_t>(row)])] != 0) {
      out.first_missing = row;
      break;
    }
  }
  return out;
}

// The set holds views into the dictionary, not copies, so the column must outlive it unchanged.
// Entries marked missing are left out, so their stored text cannot match a real one.
std::unordered_set<std::string_view> texts_of(const datasets::TableColumn& column, const Appearances& found) {
  std::unordered_set<std::string_view> texts;
  for (std::int32_t entry : found.entries) texts.insert(column.dictionary()[static_cast<std::size_t>(entry)]);
  return texts;
}

}  // namespace

// Looks up each side's texts in a set of the other's, as entry numbers are not comparable across
// dictionaries. With base texts a, b and comparison texts b, c, all in use, `missing` is {0} for
// a, `unknown` is {1} for c, and b is shared, each side adding its own row count.
TextCategoryComparison compare_text_categories(const datasets::TableColumn& base,
                                               std::span<const std::int64_t> base_rows,
                                               const datasets::TableColumn& comparison,
                                               std::span<const std::int64_t> comparison_rows) {
  const Appearances in_base = appearances_of(base, base_rows);
  const Appearances in_comparison = appearances_of(comparison, comparison_rows);
  const std::unordered_set<std::string_view> base_texts = texts_of(base, in_base);
  const std::unordered_set<std::string_view> comparison_texts = texts_of(comparison, in_comparison);
  TextCategoryComparison out;
  out.base_count = static_cast<std::int64_t>(in_base.entries.size()) + (in_base.first_missing >= 0 ? 1 : 0);
  out.comparison_count =
      static_cast<std::int64_t>(in_comparison.entries.size()) + (in_comparison.first_missing >= 0 ? 1 : 0);
  out.base_side = in_base.side;
  out.comparison_side = in_comparison.side;
  for (std::int32_t entry : in_base.entries) {
    if (comparison_texts.contains(base.dictionary()[static_cast<std::size_t>(entry)])) {
      out.base_side.add_shared(in_base.rows_of[static_cast<std::size_t>(entry)]);
      continue;
    }
    out.missing.push_back(entry);
    out.missing_counts.push_back(in_base.rows_of[static_cast<std::size_t>(entry)]);
  }
  for (std::int32_t entry : in_comparison.entries) {
    if (base_texts.contains(comparison.dictionary()[static_cast<std::size_t>(entry)])) {
      out.comparison_side.add_shared(in_comparison.rows_of[static_cast<std::size_t>(entry)]);
      continue;
    }
    out.unknown.push_back(entry);
    out.unknown_counts.push_back(in_comparison.rows_of[static_cast<std::size_t>(entry)]);
  }
  // Missing values can span several entries, so they are reported by a source row instead of an
  // entry in `missing`.
  if (in_base.first_missing >= 0 && in_comparison.first_missing < 0) {
    out.missing_row = in_base.first_missing;
    out.missing_row_count = in_base.missing_rows;
  }
  if (in_comparison.first_missing >= 0 && in_base.first_missing < 0) {
    out.unknown_row = in_comparison.first_missing;
    out.unknown_row_count = in_comparison.missing_rows;
  }
  if (in_base.first_missing >= 0 && in_comparison.first_missing >= 0) {
    out.base_side.add_shared(in_base.missing_rows);
    out.comparison_side.add_shared(in_comparison.missing_rows);
  }
  return out;
}

LeakageVerdict judge_leakage(double value, double threshold) {
  // Tested first because a comparison with NaN is false, which would otherwise read as `kWithin`.
  // With a threshold of 0.5, -0.7 leaks and 0.5 does not.
  if (std::isnan(value)) return LeakageVerdict::kUndefined;
  return std::fabs(value) > threshold ? LeakageVerdict::kLeaks : LeakageVerdict::kWithin;
}

CorrelationRole correlation_role(bool feature_categorical, bool other_categorical, bool binary) {
  // `binary` matters only for a mixed pair; two columns of the same kind ignore it.
  if (feature_categorical == other_categorical) {
    return feature_categorical ? CorrelationRole::kCategoricalCategorical : CorrelationRole::kContinuousContinuous;
  }
  return binary ? CorrelationRole::kBinaryContinuous : CorrelationRole::kCategoricalContinuous;
}

std::string unknown_correlation_measure(CorrelationRole role, bool spaced, std::string_view name,
                                        std::vector<std::string> registered) {
  // Indexed by the numeric value of `CorrelationRole`, so the texts must stay in the enum's order.
  static constexpr const char* kPairs[] = {"continuous/continuous", "categorical/categorical", "categorical/continuous",
                                           "binary/continuous"};
  std::string said = "Unable to find ";
  said.append(kPairs[static_cast<std::size_t>(role)]).append(" correlation ");
  // The bias-source search words its continuous/continuous refusal with a second space.
  if (spaced && role == CorrelationRole::kContinuousContinuous) said.append(" ");
  return said.append("measure \"")
      .append(name)
      .append("\"; the correlation measures that exist are: ")
      .append(common::listed_names(std::move(registered)))
      .append(".");
}

double missing_fraction(const CellTally& tally, std::int64_t rows) {
  // Both counts are converted before dividing: 3 empty of 8 gives 0.375 instead of 0, and 0 of 0
  // gives NaN instead of an integer division by zero.
  return static_cast<double>(tally.empty) / static_cast<double>(rows);
}

double sparsity_density(std::span<const CellTally> tallies, std::int64_t rows) {
  std::int64_t marked = 0;
  // A cell is never both empty and zero, so it is counted once at most. Two columns of 4 rows with
  // tallies (1, 1) and (0, 2) give 4 marked cells of 8, or 0.5.
  for (const CellTally& tally : tallies) marked += tally.empty + tally.zero;
  return static_cast<double>(marked) / (static_cast<double>(rows) * static_cast<double>(tallies.size()));
}

}  // namespace pellar::core::snapshots
