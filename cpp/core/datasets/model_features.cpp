#include "core/datasets/model_features.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>

#include "common/parallel.hpp"
#include "common/str_cat.hpp"

namespace pellar::core::datasets {
namespace {

// The number a dictionary entry writes, when the whole text is one finite number.
std::optional<double> entry_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Whether a row of a categorical column holds no present value (`used` marks the entries
// that some row holds and that are no missing marker).
bool has_missing_cell(const TableColumn& column, const std::vector<std::uint8_t>& used) {
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    const std::int32_t code = column.code(row);
    if (code < 0 || static_cast<std::size_t>(code) >= used.size() || used[static_cast<std::size_t>(code)] == 0) {
      return true;
    }
  }
  return false;
}

// Fills `out` (the column's place in each row) and tells what was done.
void prepare_column(const TableColumn& column, PreparedColumn& prepared, double* out, std::size_t stride) {
  const std::int64_t rows = column.rows();
  std::vector<double> numbers(static_cast<std::size_t>(rows));
  if (column.type() == ColumnType::kCategorical) {
    const auto& dictionary = column.dictionary();
    const auto& missing = column.missing_entries();
    // Only the entries that occur count as categories (a pandas Categorical may declare more).
    std::vector<std::uint8_t> used(dictionary.size(), 0);
    for (std::int64_t row = 0; row < rows; ++row) {
      const std::int32_t code = column.code(row);
      if (code >= 0 && static_cast<std::size_t>(code) < dictionary.size() &&
          (missing.empty() || missing[static_cast<std::size_t>(code)] == 0)) {
        used[static_cast<std::size_t>(code)] = 1;
      }
    }
    std::vector<std::size_t> present;
    for (std::size_t entry = 0; entry < dictionary.size(); ++entry) {
      if (used[entry] != 0) present.push_back(entry);
    }
    std::vector<double> value_of(dictionary.size(), NAN);
    bool all_numbers = !present.empty();
    for (std::size_t entry : present) {
      std::optional<double> number = entry_number(dictionary[entry]);
      if (!number) {
        all_numbers = false;
        break;
      }
      value_of[entry] = *number;
    }
    if (!all_numbers) {
      if (present.size() > 1 && (present.size() > 2 || has_missing_cell(column, used))) {
        prepared.encoding = FeatureEncoding::kLeftOut;
        prepared.reason = "its values are texts, which have no order: encode them as numbers to let it take part";
        return;
      }
      // Codes among the present values in sorted order; a missing cell is one more code.
      std::sort(present.begin(), present.end(),
                [&](std::size_t a, std::size_t b) { return dictionary[a] < dictionary[b]; });
      std::fill(value_of.begin(), value_of.end(), NAN);
      for (std::size_t rank = 0; rank < present.size(); ++rank) value_of[present[rank]] = static_cast<double>(rank);
      prepared.encoding = FeatureEncoding::kCodes;
      const double missing_code = static_cast<double>(present.size());
      for (std::int64_t row = 0; row < rows; ++row) {
        const std::int32_t code = column.code(row);
        double value = code >= 0 && static_cast<std::size_t>(code) < dictionary.size() ? value_of[code] : NAN;
        if (std::isnan(value)) {
          value = missing_code;
          ++prepared.filled;
        }
        out[static_cast<std::size_t>(row) * stride] = value;
      }
      if (present.empty()) {
        prepared.encoding = FeatureEncoding::kLeftOut;
        prepared.reason = "it has no values";
      }
      return;
    }
    for (std::int64_t row = 0; row < rows; ++row) {
      const std::int32_t code = column.code(row);
      numbers[static_cast<std::size_t>(row)] =
          code >= 0 && static_cast<std::size_t>(code) < dictionary.size() ? value_of[code] : NAN;
    }
    prepared.encoding = FeatureEncoding::kNumber;
  } else {
    for (std::int64_t row = 0; row < rows; ++row) numbers[static_cast<std::size_t>(row)] = column.number(row);
    prepared.encoding = column.type() == ColumnType::kDateTime ? FeatureEncoding::kDate : FeatureEncoding::kNumber;
  }
  // The mean of the present values fills the gaps (the imputer's default).
  double sum = 0.0;
  std::int64_t present = 0;
  for (double value : numbers) {
    if (std::isnan(value)) continue;
    sum += value;
    ++present;
  }
  if (present == 0) {
    prepared.encoding = FeatureEncoding::kLeftOut;
    prepared.reason = "it has no values";
    return;
  }
  const double mean = sum / static_cast<double>(present);
  prepared.filled = rows - present;
  for (std::int64_t row = 0; row < rows; ++row) {
    const double value = numbers[static_cast<std::size_t>(row)];
    out[static_cast<std::size_t>(row) * stride] = std::isnan(value) ? mean : value;
  }
}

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

std::vector<std::string> FeatureMatrix::kept() const {
  std::vector<std::string> names;
  for (const PreparedColumn& column : columns) {
    if (column.encoding != FeatureEncoding::kLeftOut) names.push_back(column.name);
  }
  return names;
}

std::string FeatureMatrix::summary(const std::string& purpose) const {
  std::vector<const PreparedColumn*> filled_numbers, coded, dates, left_out;
  for (const PreparedColumn& column : columns) {
    switch (column.encoding) {
      case FeatureEncoding::kLeftOut:
        left_out.push_back(&column);
        break;
      case FeatureEncoding::kCodes:
        coded.push_back(&column);
        break;
      case FeatureEncoding::kDate:
        dates.push_back(&column);
        if (column.filled > 0) filled_numbers.push_back(&column);
        break;
      case FeatureEncoding::kNumber:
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
  if (parts.empty()) return {};
  std::string out = purpose + ": ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "; ";
    out += parts[i];
  }
  return out + ".";
}

FeatureMatrix prepare_model_features(const Table& table, std::span<const std::size_t> columns) {
  std::vector<std::size_t> chosen(columns.begin(), columns.end());
  if (chosen.empty()) {
    chosen.resize(table.size());
    std::iota(chosen.begin(), chosen.end(), std::size_t{0});
  }
  FeatureMatrix matrix;
  matrix.rows = table.rows();
  const std::size_t width = chosen.size();
  const std::size_t rows = static_cast<std::size_t>(table.rows());
  matrix.columns.resize(width);
  // Each column is prepared into a scratch row-major matrix of every requested column;
  // the left-out ones are dropped afterwards.
  std::vector<double> scratch(rows * width, 0.0);
  common::parallel_blocks(width, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      const TableColumn& column = table.column(chosen[c]);
      matrix.columns[c].name = column.name();
      prepare_column(column, matrix.columns[c], scratch.data() + c, width);
    }
  });
  std::vector<std::size_t> kept;
  for (std::size_t c = 0; c < width; ++c) {
    if (matrix.columns[c].encoding != FeatureEncoding::kLeftOut) kept.push_back(c);
  }
  if (kept.size() == width) {
    matrix.values = std::move(scratch);
    return matrix;
  }
  matrix.values.resize(rows * kept.size());
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t k = 0; k < kept.size(); ++k) matrix.values[row * kept.size() + k] = scratch[row * width + kept[k]];
  }
  return matrix;
}

FeatureMatrix prepare_model_features_at(const Table& table, std::span<const std::int64_t> rows) {
  Table chosen(static_cast<std::int64_t>(rows.size()));
  for (const TableColumn& column : table.columns()) chosen.add(column.taken(rows));
  return prepare_model_features(chosen);
}

}  // namespace pellar::core::datasets
