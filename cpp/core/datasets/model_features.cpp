/*
 * Turns the columns of a table into one row-major matrix of doubles for a model and describes in
 * words what was done to them. Each chosen column is prepared by itself into zero or more matrix
 * columns: numbers and dates with gaps filled by the mean, texts as codes or indicators, or
 * nothing when it is left out. The pieces are then interleaved row by row. Preparing many row
 * subsets of one table goes through RowsFeatures, which parses and sorts each dictionary once and
 * passes those facts to every preparation.
 */
#include "core/datasets/model_features.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "common/parallel.hpp"
#include "common/str_cat.hpp"
#include "core/datasets/guessed_kinds.hpp"

namespace pellar::core::datasets {
namespace {

// The number a dictionary entry writes, when the whole text is one finite number; a code
// written with leading zeros ("02139") is a text, as the builders keep it.
std::optional<double> entry_number(const std::string& text) {
  if (text.empty() || zero_padded_code(text)) return std::nullopt;
  // strtod sets errno on failure but does not clear it on success, so a value left by an earlier
  // call would reject a good number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The end test rejects trailing text such as "12 kg", ERANGE rejects "1e999", and isfinite
  // rejects "inf" and "nan", which strtod accepts. NaN is thus never returned, and the callers can
  // use it to mark entries that are not numbers.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

// One indicator per value of a text column of `codes` (each row's code, -1 for a missing cell
// when `missing` counts it as a value of its own), the most frequent `kMostIndicatedTexts` - 1
// values each with their own and the rest pooled in one where there are more.
void one_hot(const std::vector<std::int32_t>& codes, std::size_t values, PreparedColumn& prepared,
             std::vector<std::vector<double>>& parts) {
  std::vector<std::int64_t> rows_of(values, 0);
  // Codes index the counts directly, so each must lie in 0..values - 1. A negative code is not
  // allowed here: prepare_column has already given missing cells the last code.
  for (std::int32_t code : codes) ++rows_of[static_cast<std::size_t>(code)];
  std::vector<std::size_t> order(values);
  // Without pooling the order stays 0, 1, 2 and so on, so indicators follow the codes, that is the
  // sorted texts with the missing cells last.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::size_t> indicator(values, 0);
  std::size_t width = values;
  if (values > kMostIndicatedTexts) {
    // The stable sort keeps equally frequent values in code order, so which ones are pooled does
    // not vary between runs.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows_of[a] > rows_of[b]; });
    width = kMostIndicatedTexts;
    // With five values more than the limit, the pool takes 5 + 1 = 6 of them, since it uses up one
    // of the indicators itself. The code for missing cells competes by frequency like the others
    // and may end up in the pool.
    prepared.pooled = static_cast<std::int64_t>(values - (kMostIndicatedTexts - 1));
  }
  // Ranks from width - 1 on all land on the last indicator. Without pooling the minimum changes
  // nothing.
  for (std::size_t rank = 0; rank < values; ++rank) indicator[order[rank]] = std::min(rank, width - 1);
  parts.assign(width, std::vector<double>(codes.size(), 0.0));
  // Sets exactly one indicator in each row, so the indicators of a column add up to 1 everywhere.
  for (std::size_t row = 0; row < codes.size(); ++row)
    parts[indicator[static_cast<std::size_t>(codes[row])]][row] = 1.0;
  prepared.encoding = FeatureEncoding::kIndicators;
}

// A column's cells as its preparation reads them: every row of the column, or only the rows
// `at` (frame positions), read in place.
struct Cells {
  // A reference, so a Cells object must not outlive its column.
  const TableColumn& column;
  std::span<const std::int64_t> at;
  // Says whether `at` is ignored. It is a separate flag because an empty `at` with whole false
  // means no rows, not all of them.
  bool whole = true;
  std::int64_t rows() const { return whole ? column.rows() : static_cast<std::int64_t>(at.size()); }
  std::int32_t code(std::int64_t i) const { return column.code(whole ? i : at[static_cast<std::size_t>(i)]); }
  double number(std::int64_t i) const { return column.number(whole ? i : at[static_cast<std::size_t>(i)]); }
};

// Fills `parts` (the column's matrix columns, one value per row each) and tells what was done.
void prepare_column(const Cells& cells, const DictionaryFacts* facts, PreparedColumn& prepared,
                    std::vector<std::vector<double>>& parts, TextCodes texts) {
  // A dictionary column is treated as numbers only if every entry that occurs is a number; one
  // that is not turns the whole column into texts. Texts return from inside that branch, while
  // numbers and dates go on to the filling of gaps at the end.
  const TableColumn& column = cells.column;
  const std::int64_t rows = cells.rows();
  std::vector<double> numbers(static_cast<std::size_t>(rows));
  if (column.type() == ColumnType::kCategorical) {
    const auto& dictionary = column.dictionary();
    const auto& missing = column.missing_entries();
    // Only the entries that occur count as categories (a pandas Categorical may declare more).
    std::vector<std::uint8_t> used(dictionary.size(), 0);
    for (std::int64_t row = 0; row < rows; ++row) {
      const std::int32_t code = cells.code(row);
      // A cell is missing when its code falls outside the dictionary or when its entry is flagged
      // in missing_entries; an empty flag list means that no entry is flagged.
      if (code >= 0 && static_cast<std::size_t>(code) < dictionary.size() &&
          (missing.empty() || missing[static_cast<std::size_t>(code)] == 0)) {
        used[static_cast<std::size_t>(code)] = 1;
      }
    }
    std::vector<std::size_t> present;
    for (std::size_t entry = 0; entry < dictionary.size(); ++entry) {
      if (used[entry] != 0) present.push_back(entry);
    }
    // NaN stands for an entry that does not occur or counts as missing. The loops below rely on it
    // to recognise missing cells.
    std::vector<double> value_of(dictionary.size(), NAN);
    // With no present entry the column goes the way of texts, where it is left out for having no
    // values.
    bool all_numbers = !present.empty();
    for (std::size_t entry : present) {
      // Facts are looked up by dictionary entry, so they must come from this very column.
      std::optional<double> number = facts != nullptr ? facts->number(entry) : entry_number(dictionary[entry]);
      if (!number) {
        all_numbers = false;
        break;
      }
      value_of[entry] = *number;
    }
    if (!all_numbers) {
      // Codes among the present values in sorted order; a missing cell is one more code.
      std::fill(value_of.begin(), value_of.end(), NAN);
      // Walking the presorted entries and numbering the used ones gives the sorted ranks without a
      // new sort: for entries "b", "a", "c" with "b" and "c" used, "b" gets 0 and "c" gets 1.
      // Where texts repeat, the order of equal entries is unspecified after std::sort, so the
      // present entries are sorted directly instead.
      if (facts != nullptr && facts->distinct_texts) {
        std::size_t rank = 0;
        for (const std::size_t entry : facts->by_text) {
          if (used[entry] != 0) value_of[entry] = static_cast<double>(rank++);
        }
      } else {
        std::sort(present.begin(), present.end(),
                  [&](std::size_t a, std::size_t b) { return dictionary[a] < dictionary[b]; });
        for (std::size_t rank = 0; rank < present.size(); ++rank) value_of[present[rank]] = static_cast<double>(rank);
      }
      // One past the last rank, so the codes stay dense: with two present texts coded 0 and 1, a
      // missing cell becomes 2.
      const auto missing_code = static_cast<std::int32_t>(present.size());
      std::vector<std::int32_t> codes(static_cast<std::size_t>(rows));
      for (std::int64_t row = 0; row < rows; ++row) {
        const std::int32_t code = cells.code(row);
        const double value = code >= 0 && static_cast<std::size_t>(code) < dictionary.size() ? value_of[code] : NAN;
        codes[static_cast<std::size_t>(row)] = std::isnan(value) ? missing_code : static_cast<std::int32_t>(value);
        if (std::isnan(value)) ++prepared.filled;
      }
      if (present.empty()) {
        prepared.encoding = FeatureEncoding::kLeftOut;
        prepared.reason = "it has no values";
        return;
      }
      // Missing cells count as a value. "no" and "yes" without gaps make 2 values and one column
      // of 0 and 1; a single gap makes it 3, which leads to indicators or, with kIndicatorsOnly,
      // to leaving the column out.
      const std::size_t values = present.size() + (prepared.filled > 0 ? 1 : 0);
      if (values > 2) {
        if (texts == TextCodes::kIndicatorsOnly) {
          prepared.encoding = FeatureEncoding::kLeftOut;
          prepared.reason = "its values are texts, which have no order: encode them as numbers to let it take part";
          return;
        }
        one_hot(codes, values, prepared, parts);
        return;
      }
      // At most two codes remain, so a single column carries everything and suggests no false
      // order. A column with one text and some gaps also comes here, with 1 for the gaps.
      prepared.encoding = FeatureEncoding::kCodes;
      parts.assign(1, std::vector<double>(codes.begin(), codes.end()));
      return;
    }
    // Missing cells receive NaN here and are filled with the mean below, together with those of
    // plain number columns.
    for (std::int64_t row = 0; row < rows; ++row) {
      const std::int32_t code = cells.code(row);
      numbers[static_cast<std::size_t>(row)] =
          code >= 0 && static_cast<std::size_t>(code) < dictionary.size() ? value_of[code] : NAN;
    }
    prepared.encoding = FeatureEncoding::kNumber;
  } else {
    for (std::int64_t row = 0; row < rows; ++row) numbers[static_cast<std::size_t>(row)] = cells.number(row);
    prepared.encoding = column.type() == ColumnType::kDateTime ? FeatureEncoding::kDate : FeatureEncoding::kNumber;
  }
  // The mean of the present values fills the gaps (the imputer's default).
  double sum = 0.0;
  // For 2, NaN, 4 the sum is 6 over 2 present values, so the gap becomes 3 and filled is 1. The
  // mean covers only the rows being prepared, not the whole column when a subset was asked for.
  std::int64_t present = 0;
  for (double value : numbers) {
    if (std::isnan(value)) continue;
    sum += value;
    ++present;
  }
  // Also catches a preparation of zero rows, and keeps the division below from dividing by zero.
  if (present == 0) {
    prepared.encoding = FeatureEncoding::kLeftOut;
    prepared.reason = "it has no values";
    return;
  }
  const double mean = sum / static_cast<double>(present);
  prepared.filled = rows - present;
  for (double& value : numbers) {
    if (std::isnan(value)) value = mean;
  }
  parts.assign(1, std::move(numbers));
}

// Gives "'a' (1 cell), 'b' (3 cells)" with counts and "'a', 'b'" without. The pointers must not be
// null.
std::string quoted_list(const std::vector<const PreparedColumn*>& columns, bool with_counts) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += common::str_cat("'", columns[i]->name, "'");
    if (with_counts) out += common::str_cat(" (", columns[i]->filled, columns[i]->filled == 1 ? " cell)" : " cells)");
  }
  return out;
}

const char* verb(std::size_t count, const char* one, const char* many) { return count == 1 ? one : many; }

}  // namespace

// The number of matrix columns, which is also the step from one row to the next in values. A
// column left out has width 0 and adds nothing.
std::size_t FeatureMatrix::width() const {
  std::size_t out = 0;
  for (const PreparedColumn& column : columns) out += static_cast<std::size_t>(column.width);
  return out;
}

std::vector<std::string> FeatureMatrix::infinite_columns() const {
  std::vector<std::string> names;
  // Computed once, as width() walks all columns on every call.
  const std::size_t stride = width();
  std::size_t offset = 0;
  for (const PreparedColumn& column : columns) {
    const auto columns_of = static_cast<std::size_t>(column.width);
    bool infinite = false;
    for (std::int64_t row = 0; row < rows && !infinite; ++row) {
      // With widths 1 and 3 the stride is 4, so the second column's cells of row 2 start at 2 * 4
      // + 1 = 9.
      const std::size_t begin = static_cast<std::size_t>(row) * stride + offset;
      // Both loops stop at the first infinity, since one is enough to name the column.
      for (std::size_t at = begin; at < begin + columns_of && !infinite; ++at) infinite = std::isinf(values[at]);
    }
    if (infinite) names.push_back(column.name);
    // Must advance for every column, reported or not, or the later ones would be read at the wrong
    // place.
    offset += columns_of;
  }
  return names;
}

std::vector<std::string> FeatureMatrix::kept() const {
  std::vector<std::string> names;
  for (const PreparedColumn& column : columns) {
    if (column.encoding != FeatureEncoding::kLeftOut) names.push_back(column.name);
  }
  return names;
}

// Sorts the columns into groups by encoding and writes one clause for each group that is not
// empty, in a fixed order, joined by "; ". Pointers into columns are enough, as the matrix does
// not change meanwhile.
std::string FeatureMatrix::summary(const std::string& purpose) const {
  std::vector<const PreparedColumn*> filled_numbers, coded, indicated, dates, left_out;
  for (const PreparedColumn& column : columns) {
    switch (column.encoding) {
      case FeatureEncoding::kLeftOut:
        left_out.push_back(&column);
        break;
      case FeatureEncoding::kIndicators:
        indicated.push_back(&column);
        break;
      case FeatureEncoding::kCodes:
        coded.push_back(&column);
        break;
      case FeatureEncoding::kDate:
        dates.push_back(&column);
        // A date column with gaps appears twice: once for the filled cells and once for being
        // turned into numbers.
        if (column.filled > 0) filled_numbers.push_back(&column);
        break;
      case FeatureEncoding::kNumber:
        // A number column without gaps enters unchanged, so nothing is said about it.
        if (column.filled > 0) filled_numbers.push_back(&column);
        break;
    }
  }
  std::vector<std::string> parts;
  if (!filled_numbers.empty()) {
    parts.push_back(common::str_cat("the empty cells of ", quoted_list(filled_numbers, true),
                                    " are filled with the column's mean"));
  }
  if (!coded.empty()) {
    std::vector<const PreparedColumn*> coded_gaps;
    for (const PreparedColumn* column : coded) {
      if (column->filled > 0) coded_gaps.push_back(column);
    }
    std::string part = common::str_cat(quoted_list(coded, false), " ", verb(coded.size(), "is", "are"),
                                       " encoded as codes of ", verb(coded.size(), "its", "their"), " sorted values");
    if (!coded_gaps.empty()) {
      part += common::str_cat(" (the empty cells of ", quoted_list(coded_gaps, true), " as one more code)");
    }
    parts.push_back(part);
  }
  if (!indicated.empty()) {
    std::vector<const PreparedColumn*> gaps;
    std::string pooled;
    for (const PreparedColumn* column : indicated) {
      if (column->filled > 0) gaps.push_back(column);
      // Builds the list of pooled counts next to that of the gaps, so both can follow the same
      // clause as separate remarks.
      if (column->pooled > 0) {
        pooled += common::str_cat(pooled.empty() ? "" : ", ", "the ", column->pooled, " rarest values of '",
                                  column->name, "'");
      }
    }
    std::string part = common::str_cat(quoted_list(indicated, false), " ", verb(indicated.size(), "enters", "enter"),
                                       " as one indicator per value");
    if (!gaps.empty()) part += common::str_cat(" (the empty cells of ", quoted_list(gaps, true), " as one more value)");
    if (!pooled.empty()) part += common::str_cat(" (", pooled, " sharing one)");
    parts.push_back(part);
  }
  if (!dates.empty())
    parts.push_back(common::str_cat(quoted_list(dates, false), " ", verb(dates.size(), "enters", "enter"),
                                    " as numbers of nanoseconds since 1970"));
  if (!left_out.empty()) {
    std::string part;
    for (std::size_t i = 0; i < left_out.size(); ++i) {
      if (i > 0) part += ", ";
      part += common::str_cat("'", left_out[i]->name, "' (", left_out[i]->reason, ")");
    }
    parts.push_back(part + (left_out.size() == 1 ? " is left out" : " are left out"));
  }
  // Nothing was changed or left out, so the result is an empty text without the purpose, which
  // callers can test for.
  if (parts.empty()) return {};
  std::string out = purpose + ": ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "; ";
    out += parts[i];
  }
  return out + ".";
}

namespace {

// The rows from which a preparation at some rows prepares its columns on several threads.
constexpr std::size_t kThreadedPreparationRows = 16384;

// The chosen columns of `table` (all of them when none are chosen) at every row, or at the rows
// `at` only, prepared on all cores; `facts` holds each column's dictionary facts, when known.
FeatureMatrix prepare_cells(const Table& table, std::span<const std::size_t> columns, TextCodes texts, bool whole,
                            std::span<const std::int64_t> at, const std::vector<DictionaryFacts>* facts) {
  std::vector<std::size_t> chosen(columns.begin(), columns.end());
  // An empty choice means all columns in table order; there is no way to ask for none.
  if (chosen.empty()) {
    chosen.resize(table.size());
    std::iota(chosen.begin(), chosen.end(), std::size_t{0});
  }
  FeatureMatrix matrix;
  matrix.rows = whole ? table.rows() : static_cast<std::int64_t>(at.size());
  const std::size_t width = chosen.size();
  const auto rows = static_cast<std::size_t>(matrix.rows);
  // Sized before the threads start: each column then writes only to its own slot in matrix.columns
  // and parts, which needs no lock.
  matrix.columns.resize(width);
  // Each column is prepared into its own parts (none for a column left out), put together
  // row after row afterwards.
  std::vector<std::vector<std::vector<double>>> parts(width);
  // The rows of a side of a candidate split are prepared on the thread that scores it, beside
  // the other sides' threads: waking threads for each of its columns cost more than the columns.
  const std::size_t threads = !whole && rows < kThreadedPreparationRows ? 1 : 0;
  common::parallel_blocks(
      width, 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
          const TableColumn& column = table.column(chosen[c]);
          matrix.columns[c].name = column.name();
          // Facts are stored by position in the table, so they are looked up with chosen[c] and
          // not with c.
          const DictionaryFacts* known = facts != nullptr ? &(*facts)[chosen[c]] : nullptr;
          prepare_column(Cells{column, at, whole}, known, matrix.columns[c], parts[c], texts);
          if (matrix.columns[c].encoding == FeatureEncoding::kLeftOut) parts[c].clear();
          // Width is taken from the parts actually made, which keeps width() equal to the stride
          // used when the values are put together.
          matrix.columns[c].width = static_cast<std::int64_t>(parts[c].size());
        }
      },
      threads);
  // Flattens the parts into one list in matrix order: the columns as chosen, and the indicators of
  // each side by side. The pointers stay valid because parts is not changed after this point.
  std::vector<const std::vector<double>*> order;
  for (const auto& column : parts) {
    for (const auto& part : column) order.push_back(&part);
  }
  matrix.values.resize(rows * order.size());
  for (std::size_t row = 0; row < rows; ++row) {
    // Row-major layout: with three matrix columns, row 1 and k = 2 go to index 1 * 3 + 2 = 5.
    for (std::size_t k = 0; k < order.size(); ++k) matrix.values[row * order.size() + k] = (*order[k])[row];
  }
  return matrix;
}

}  // namespace

FeatureMatrix prepare_model_features(const Table& table, std::span<const std::size_t> columns, TextCodes texts) {
  // No facts are passed, so only the dictionary entries that occur are parsed and sorted; that
  // suits a single pass over the whole table.
  return prepare_cells(table, columns, texts, true, {}, nullptr);
}

FeatureMatrix prepare_model_features_at(const Table& table, std::span<const std::int64_t> rows) {
  // Builds the facts for all columns and drops them after one use. For several row sets of one
  // table, keep one RowsFeatures and call at() on it.
  return RowsFeatures(table).at(rows);
}

std::optional<double> DictionaryFacts::number(std::size_t entry) const {
  // NaN can safely mean "not a number" because entry_number never returns it. The entry is not
  // checked against the size.
  if (std::isnan(numbers[entry])) return std::nullopt;
  return numbers[entry];
}

RowsFeatures::RowsFeatures(const Table& table) : table_(table), facts_(table.size()) {
  common::parallel_blocks(table.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      const TableColumn& column = table.column(c);
      // Other column types have no dictionary; their facts keep the default state and are not
      // read.
      if (column.type() != ColumnType::kCategorical) continue;
      const auto& dictionary = column.dictionary();
      DictionaryFacts& facts = facts_[c];
      facts.numbers.assign(dictionary.size(), NAN);
      for (std::size_t entry = 0; entry < dictionary.size(); ++entry) {
        if (const std::optional<double> number = entry_number(dictionary[entry])) facts.numbers[entry] = *number;
      }
      facts.by_text.resize(dictionary.size());
      std::iota(facts.by_text.begin(), facts.by_text.end(), std::size_t{0});
      std::sort(facts.by_text.begin(), facts.by_text.end(),
                [&](std::size_t a, std::size_t b) { return dictionary[a] < dictionary[b]; });
      // After sorting, equal texts are neighbours, so comparing each with the one before finds any
      // repetition. A single one is enough to turn off the presorted shortcut for the column.
      for (std::size_t k = 1; k < facts.by_text.size(); ++k) {
        if (dictionary[facts.by_text[k - 1]] == dictionary[facts.by_text[k]]) facts.distinct_texts = false;
      }
    }
  });
}

FeatureMatrix RowsFeatures::at(std::span<const std::int64_t> rows) const {
  // Checks all rows before any work, since the cells are later read at these positions without
  // another test.
  for (const std::int64_t row : rows) {
    if (row < 0 || row >= table_.rows()) throw std::out_of_range("a row outside the table");
  }
  // Matrix rows follow the order of the given rows, and a row listed twice appears twice. Means,
  // codes and indicators come from these rows alone, so one column may get different widths or
  // encodings for different row sets.
  return prepare_cells(table_, {}, TextCodes::kIndicators, false, rows, &facts_);
}

}  // namespace pellar::core::datasets
