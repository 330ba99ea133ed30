#include "engine/entities/scanner/numeric_column_record.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "core/datasets/column_statistics.hpp"

namespace pellar::engine::entities::scanner {
namespace {

namespace datasets = core::datasets;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Every integer of magnitude up to 2^53 is a double, and so is every sum that stays there.
constexpr long double kExactIntegers = 9007199254740992.0L;

bool float64_source(const datasets::TableColumn& column) {
  return column.type() == datasets::ColumnType::kFloat64 && column.source_kind() == datasets::StorageKind::kFloat &&
         column.source_itemsize() == 8;
}

bool signed_source(const datasets::TableColumn& column) {
  return column.type() == datasets::ColumnType::kInt64 && column.source_kind() == datasets::StorageKind::kSigned;
}

// Whether every partial sum of the values, in any order, is exact: then the order in which
// pandas adds an integer column (in blocks, as NumPy converts it) cannot change the sum.
// (The bound is added in a wider type, which a sum of integers past 2^53 does not fool.)
bool sums_exact(const std::vector<double>& values) {
  long double bound = 0.0L;
  for (double value : values) bound += std::fabs(static_cast<long double>(value));
  return bound < kExactIntegers;
}

}  // namespace

std::optional<NumericColumnRecord> numeric_column_record(const datasets::TableColumn& column) {
  if (!float64_source(column) && !signed_source(column)) return std::nullopt;
  const std::optional<datasets::NumberSummary> summary = datasets::profile_summary(column);
  if (!summary) return std::nullopt;
  std::vector<double> values = datasets::column_numbers(column);
  if (signed_source(column) && !sums_exact(values)) return std::nullopt;

  NumericColumnRecord record;
  const std::int64_t present = column.rows() - summary->missing;
  record.counts = ColumnCounts{summary->missing, summary->distinct, present};
  record.minimum = present > 0 ? summary->minimum : kNaN;
  record.maximum = present > 0 ? summary->maximum : kNaN;

  // pandas writes a zero over each missing value and sums the whole column pairwise, then
  // divides by the present count; the squared deviations are summed the same way.
  std::vector<bool> missing(values.size(), false);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) {
      missing[i] = true;
      values[i] = 0.0;
    }
  }
  const double count = static_cast<double>(present);
  record.mean = present > 0 ? datasets::pairwise_sum(values) / count : kNaN;
  record.std = kNaN;
  if (present >= 2) {
    std::vector<double> squares(values.size(), 0.0);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (missing[i]) continue;
      const double deviation = record.mean - values[i];
      squares[i] = deviation * deviation;
    }
    record.std = std::sqrt(datasets::pairwise_sum(squares) / (count - 1.0));
  }
  return record;
}

}  // namespace pellar::engine::entities::scanner
