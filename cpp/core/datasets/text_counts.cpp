#include "core/datasets/text_counts.hpp"

#include <algorithm>

namespace pellar::core::datasets {

TextCounts first_appearance_counts(const TableColumn& column, std::span<const std::int64_t> rows) {
  TextCounts out;
  const std::vector<std::int32_t>& codes = column.codes();
  const std::vector<std::uint8_t>& missing = column.missing_entries();
  out.counts.assign(column.dictionary().size(), 0);
  // A negative code is a missing value, counted nowhere.
  for (std::int32_t code : codes) {
    if (code >= 0) ++out.counts[static_cast<std::size_t>(code)];
  }
  // The order is settled once every present text has been met: the rows are walked only
  // that far (a few rows for a column of a few texts).
  std::size_t present = 0;
  for (std::size_t code = 0; code < out.counts.size(); ++code) {
    if (out.counts[code] > 0 && (missing.empty() || missing[code] == 0)) ++present;
  }
  std::vector<std::uint8_t> seen(out.counts.size(), 0);
  for (std::int64_t row : rows) {
    if (out.order.size() == present) break;
    const std::int32_t value = codes[static_cast<std::size_t>(row)];
    if (value < 0) continue;
    const auto code = static_cast<std::size_t>(value);
    if (seen[code] != 0 || (!missing.empty() && missing[code] != 0)) continue;
    seen[code] = 1;
    out.order.push_back(static_cast<std::int32_t>(code));
  }
  return out;
}

namespace {

// The sorted texts of `count` rows of the column, the i-th read at row `row_of(i)`.
template <typename RowOf>
SortedTexts sorted_texts_of(const TableColumn& column, std::int64_t count, RowOf row_of) {
  SortedTexts out;
  const std::vector<std::string>& dictionary = column.dictionary();
  std::vector<std::uint8_t> seen(dictionary.size(), 0);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t row = row_of(i);
    if (!column.valid(row)) {
      if (!out.first_missing) out.first_missing = i;
      continue;
    }
    const auto code = static_cast<std::size_t>(column.code(row));
    if (seen[code] != 0) continue;
    seen[code] = 1;
    out.codes.push_back(static_cast<std::int32_t>(code));
  }
  std::sort(out.codes.begin(), out.codes.end(), [&](std::int32_t a, std::int32_t b) {
    return dictionary[static_cast<std::size_t>(a)] < dictionary[static_cast<std::size_t>(b)];
  });
  return out;
}

}  // namespace

SortedTexts sorted_texts(const TableColumn& column) {
  return sorted_texts_of(column, column.rows(), [](std::int64_t row) { return row; });
}

SortedTexts sorted_texts(const TableColumn& column, std::span<const std::int64_t> rows) {
  return sorted_texts_of(column, static_cast<std::int64_t>(rows.size()),
                         [&](std::int64_t i) { return rows[static_cast<std::size_t>(i)]; });
}

}  // namespace pellar::core::datasets
