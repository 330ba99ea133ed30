#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::pipelines {

// The category comparison of the data-issue checks over numbers, date-times and texts: the
// distinct values of one column, and the values of one column that another lacks, each
// once, ascending, with a missing marker counted as one value shared by both sides and
// listed last.

/// How the present values of a column compare: as numbers (1, 1.0 and True are one value),
/// as date-times, or as texts (ordered by code point, as Python orders them). Values of two
/// kinds are never equal.
enum class ValueKind { kNumbers, kDateTimes, kTexts };

/// The distinct present values of a column in order of first appearance, as keys of its
/// kind, with the row where each first appears and the first row of a missing value (-1
/// when none is missing).
struct DistinctValues {
  ValueKind kind = ValueKind::kNumbers;
  std::vector<double> numbers;           // kNumbers
  std::vector<std::int64_t> date_times;  // kDateTimes
  std::vector<std::string> texts;        // kTexts
  std::vector<std::int64_t> rows;
  std::int64_t first_missing_row = -1;
  bool has_missing = false;

  std::size_t size() const { return rows.size(); }
};

/// The distinct values of a number, truth-value or date-time column, or of a categorical
/// column of texts (`CodedValues::kTexts`); nothing for any other column and for numbers
/// from 2^53 on (where two integers may share one double).
std::optional<DistinctValues> distinct_values(const datasets::TableColumn& column);

/// The values of `first` that `second` lacks: their positions among `first`'s distinct
/// values (index `rows` with them), ordered by value; and whether `first`'s missing marker
/// is one of them (it is when only `first` has a missing value).
struct ValueDifference {
  std::vector<std::size_t> present;
  bool missing = false;
};

ValueDifference value_difference(const DistinctValues& first, const DistinctValues& second);

}  // namespace pellar::core::pipelines
