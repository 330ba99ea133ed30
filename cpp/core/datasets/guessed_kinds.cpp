#include "core/datasets/guessed_kinds.hpp"

#include <bit>
#include <cmath>
#include <unordered_set>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

GuessedKind guessed_kind(ColumnHolds holds, const NumberFacts& facts) {
  switch (holds) {
    case ColumnHolds::kDates:
      return GuessedKind::kDate;
    case ColumnHolds::kOther:
      return GuessedKind::kCategorical;
    case ColumnHolds::kNumbers:
      break;
  }
  // A column without a number is one category, its missing cells.
  if (facts.present == 0) return GuessedKind::kCategorical;
  if (!facts.whole || facts.distinct > kMaxCodes) return GuessedKind::kContinuous;
  const double share = static_cast<double>(facts.distinct) / static_cast<double>(facts.present);
  return share < kMaxCodeShare ? GuessedKind::kCategorical : GuessedKind::kContinuous;
}

NumberFacts number_facts(const TableColumn& column) {
  NumberFacts facts;
  const std::int64_t rows = column.rows();
  if (column.type() == ColumnType::kFloat64) {
    std::unordered_set<std::uint64_t> seen;
    for (std::int64_t row = 0; row < rows; ++row) {
      double value = column.float64(row);
      if (std::isnan(value) || column.flagged(row)) continue;
      ++facts.present;
      if (!facts.whole || static_cast<std::int64_t>(seen.size()) > kMaxCodes) continue;
      if (!std::isfinite(value) || std::trunc(value) != value) {
        facts.whole = false;
        continue;
      }
      if (value == 0.0) value = 0.0;  // -0.0 and 0.0 are one value
      seen.insert(std::bit_cast<std::uint64_t>(value));
    }
    facts.distinct = static_cast<std::int64_t>(seen.size());
  } else if (column.type() == ColumnType::kInt64) {
    std::unordered_set<std::int64_t> seen;
    for (std::int64_t row = 0; row < rows; ++row) {
      if (column.flagged(row)) continue;
      ++facts.present;
      if (static_cast<std::int64_t>(seen.size()) <= kMaxCodes) seen.insert(column.int64(row));
    }
    facts.distinct = static_cast<std::int64_t>(seen.size());
  }
  return facts;
}

}  // namespace pellar::core::datasets
