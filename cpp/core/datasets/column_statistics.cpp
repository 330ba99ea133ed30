#include "core/datasets/column_statistics.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "common/str_cat.hpp"

#include "core/datasets/quantiles.hpp"
#include "core/datasets/condition_kernels.hpp"

namespace pellar::core::datasets {
namespace {

constexpr std::size_t kPairwiseBlock = 128;
// Sums of at least this many terms are split over threads below the top levels of their tree.
constexpr std::size_t kParallelTerms = std::size_t{1} << 17;
constexpr int kParallelDepth = 4;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NumPy's pairwise sum of the `n` terms `term(begin)`, `term(begin + 1)`, ...
template <typename Term>
double pairwise(const Term& term, std::size_t begin, std::size_t n) {
  if (n < 8) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += term(begin + i);
    return sum;
  }
  if (n <= kPairwiseBlock) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = term(begin + j);
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (std::size_t j = 0; j < 8; ++j) r[j] += term(begin + i + j);
    }
    double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) sum += term(begin + i);
    return sum;
  }
  std::size_t half = n / 2;
  half -= half % 8;
  return pairwise(term, begin, half) + pairwise(term, begin + half, n - half);
}

// The sum's tree split at its top `depth` levels: the ranges below, in order.
void split_tree(std::size_t begin, std::size_t n, int depth, std::vector<std::pair<std::size_t, std::size_t>>& parts) {
  if (depth == 0 || n <= kPairwiseBlock) {
    parts.emplace_back(begin, n);
    return;
  }
  std::size_t half = n / 2;
  half -= half % 8;
  split_tree(begin, half, depth - 1, parts);
  split_tree(begin + half, n - half, depth - 1, parts);
}

// The top levels of the tree over the sums of its parts, taken in order.
double join_tree(std::size_t n, int depth, std::span<const double> sums, std::size_t& next) {
  if (depth == 0 || n <= kPairwiseBlock) return sums[next++];
  std::size_t half = n / 2;
  half -= half % 8;
  const double first = join_tree(half, depth - 1, sums, next);
  return first + join_tree(n - half, depth - 1, sums, next);
}

// The pairwise sum with the subtrees below its top levels summed over threads: the same
// additions in the same order, so the same sum.
template <typename Term>
double parallel_pairwise(const Term& term, std::size_t n) {
  if (n < kParallelTerms) return pairwise(term, 0, n);
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  split_tree(0, n, kParallelDepth, parts);
  std::vector<double> sums(parts.size());
  common::parallel_blocks(parts.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t part = first; part < last; ++part)
      sums[part] = pairwise(term, parts[part].first, parts[part].second);
  });
  std::size_t next = 0;
  return join_tree(n, kParallelDepth, sums, next);
}

}  // namespace

std::vector<double> column_numbers(const TableColumn& column) {
  const std::int64_t rows = column.rows();
  std::vector<double> values(static_cast<std::size_t>(rows));
  if (column.nullable()) {
    for (std::int64_t i = 0; i < rows; ++i) values[static_cast<std::size_t>(i)] = column.number(i);
  } else if (column.type() == ColumnType::kFloat64) {
    for (std::int64_t i = 0; i < rows; ++i) values[static_cast<std::size_t>(i)] = column.float64(i);
  } else if (column.type() == ColumnType::kInt64 && column.source_kind() != StorageKind::kUnsigned) {
    // Signed integers convert straight to the double the widened integer would give.
    for (std::int64_t i = 0; i < rows; ++i) values[static_cast<std::size_t>(i)] = static_cast<double>(column.int64(i));
  } else {
    for (std::int64_t i = 0; i < rows; ++i) values[static_cast<std::size_t>(i)] = number_at(column, i);
  }
  return values;
}

std::vector<double> column_numbers(const TableColumn& column, std::span<const std::int64_t> rows) {
  std::vector<double> values(rows.size());
  if (column.nullable()) {
    for (std::size_t i = 0; i < rows.size(); ++i) values[i] = column.number(rows[i]);
  } else if (column.type() == ColumnType::kFloat64) {
    for (std::size_t i = 0; i < rows.size(); ++i) values[i] = column.float64(rows[i]);
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) values[i] = number_at(column, rows[i]);
  }
  return values;
}

std::vector<double> present_numbers(std::span<const double> values) {
  std::vector<double> present;
  present.reserve(values.size());
  for (double value : values) {
    if (!std::isnan(value)) present.push_back(value);
  }
  return present;
}

double pairwise_sum(std::span<const double> values) {
  return pairwise([values](std::size_t i) { return values[i]; }, 0, values.size());
}

double mean_of(std::span<const double> present) {
  if (present.empty()) return kNaN;
  return pairwise_sum(present) / static_cast<double>(present.size());
}

double median_of(std::span<const double> present) {
  if (present.empty()) return kNaN;
  std::vector<double> work(present.begin(), present.end());
  const std::size_t middle = work.size() / 2;
  std::nth_element(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(middle), work.end());
  const double upper = work[middle];
  if (work.size() % 2 == 1) return upper;
  const double lower = *std::max_element(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2.0;
}

double sample_std_of(std::span<const double> present) {
  if (present.size() < 2) return kNaN;
  const double mean = mean_of(present);
  std::vector<double> squares(present.size());
  for (std::size_t i = 0; i < present.size(); ++i) squares[i] = (present[i] - mean) * (present[i] - mean);
  return std::sqrt(pairwise_sum(squares) / static_cast<double>(present.size() - 1));
}

namespace {

// The population deviation with each pairwise sum taken by `sum(term, n)`.
template <typename Sum>
double population_std_by(std::span<const double> present, const Sum& sum) {
  if (present.empty()) return kNaN;
  const double mean =
      sum([present](std::size_t i) { return present[i]; }, present.size()) / static_cast<double>(present.size());
  // The squared deviations are summed as they are taken.
  const double squares = sum(
      [present, mean](std::size_t i) {
        const double deviation = present[i] - mean;
        return deviation * deviation;
      },
      present.size());
  return std::sqrt(squares / static_cast<double>(present.size()));
}

}  // namespace

double population_std_of(std::span<const double> present) {
  return population_std_by(present, [](const auto& term, std::size_t n) { return pairwise(term, 0, n); });
}

double population_std_over_threads(std::span<const double> present) {
  return population_std_by(present, [](const auto& term, std::size_t n) { return parallel_pairwise(term, n); });
}

std::vector<double> quantiles_at(std::span<const double> present, std::span<const double> fractions) {
  // pandas hands NumPy percentages, which NumPy divides by 100 again.
  std::vector<double> rescaled;
  rescaled.reserve(fractions.size());
  for (double fraction : fractions) rescaled.push_back((fraction * 100.0) / 100.0);
  return quantiles_of(present, rescaled);
}

void check_quantile_fractions(std::span<const double> fractions) {
  for (double fraction : fractions) {
    if (!(fraction >= 0.0 && fraction <= 1.0)) {
      throw common::InvalidArgument(common::str_cat("A quantile's fraction lies between 0 and 1, not ", fraction, "."));
    }
  }
}

std::vector<__int128> sorted_distinct_integers(const TableColumn& column) {
  const std::int64_t rows = column.rows();
  std::vector<__int128> values(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) values[static_cast<std::size_t>(i)] = integer_at(column, i);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

std::vector<double> sorted_distinct_numbers(std::span<const double> values) {
  std::vector<double> present = present_numbers(values);
  const bool missing = present.size() != values.size();
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  if (missing) present.push_back(kNaN);
  return present;
}

std::optional<std::pair<__int128, __int128>> integer_range(const TableColumn& column) {
  const std::int64_t rows = column.rows();
  if (rows == 0) return std::nullopt;
  __int128 low = integer_at(column, 0);
  __int128 high = low;
  for (std::int64_t i = 1; i < rows; ++i) {
    const __int128 value = integer_at(column, i);
    low = std::min(low, value);
    high = std::max(high, value);
  }
  return std::make_pair(low, high);
}

namespace {

// A set of 64-bit keys with open addressing, sized once for the column: distinct counts of
// million-row columns without a node per value.
class DistinctKeys {
 public:
  explicit DistinctKeys(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity <<= 1;
    slots_.assign(capacity, 0);
    used_.assign(capacity, false);
  }

  void insert(std::uint64_t key) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ULL >> 7) & mask;
    while (used_[at]) {
      if (slots_[at] == key) return;
      at = (at + 1) & mask;
    }
    used_[at] = true;
    slots_[at] = key;
    ++count_;
  }

  std::int64_t count() const { return count_; }

 private:
  std::vector<std::uint64_t> slots_;
  std::vector<bool> used_;
  std::int64_t count_ = 0;
};

}  // namespace

namespace {

// The summary of `rows` doubles read by `at` (NaN missing).
template <typename At>
NumberSummary summarise_doubles(std::int64_t rows, At at) {
  NumberSummary summary{.minimum = std::numeric_limits<double>::quiet_NaN(),
                        .maximum = std::numeric_limits<double>::quiet_NaN()};
  DistinctKeys keys(static_cast<std::size_t>(rows));
  bool any = false;
  for (std::int64_t row = 0; row < rows; ++row) {
    const double value = at(row);
    if (std::isnan(value)) {
      ++summary.missing;
      continue;
    }
    const double key = value == 0.0 ? 0.0 : value;
    keys.insert(std::bit_cast<std::uint64_t>(key));
    if (!any || value < summary.minimum) summary.minimum = value;
    if (!any || value > summary.maximum) summary.maximum = value;
    any = true;
  }
  summary.distinct = keys.count();
  return summary;
}

// The summary of `rows` integers of type T read by `at` (never missing).
template <typename T, typename At>
NumberSummary summarise_integers(std::int64_t rows, At at) {
  NumberSummary summary{.minimum = std::numeric_limits<double>::quiet_NaN(),
                        .maximum = std::numeric_limits<double>::quiet_NaN()};
  if (rows == 0) return summary;
  DistinctKeys keys(static_cast<std::size_t>(rows));
  T low = at(0);
  T high = low;
  for (std::int64_t row = 0; row < rows; ++row) {
    const T value = at(row);
    keys.insert(static_cast<std::uint64_t>(value));
    low = std::min(low, value);
    high = std::max(high, value);
  }
  summary.distinct = keys.count();
  summary.minimum = static_cast<double>(low);
  summary.maximum = static_cast<double>(high);
  return summary;
}

}  // namespace

NumberSummary summarise_numbers(std::span<const double> values) {
  return summarise_doubles(static_cast<std::int64_t>(values.size()),
                           [&](std::int64_t row) { return values[static_cast<std::size_t>(row)]; });
}

NumberSummary summarise_numbers(std::span<const std::int64_t> values) {
  return summarise_integers<std::int64_t>(static_cast<std::int64_t>(values.size()),
                                          [&](std::int64_t row) { return values[static_cast<std::size_t>(row)]; });
}

namespace {

// The summary of `count` rows of `column`, the i-th read at row `row_of(i)`, its cells read
// as they are stored (flags aside).
template <typename RowOf>
std::optional<NumberSummary> summarise_stored_rows(const TableColumn& column, std::int64_t count, RowOf row_of) {
  switch (column.type()) {
    case ColumnType::kFloat64:
      return summarise_doubles(count, [&](std::int64_t i) { return column.float64(row_of(i)); });
    case ColumnType::kInt64:
      // An unsigned 64-bit column keeps its values' bits in the int64 storage.
      if (column.source_kind() == StorageKind::kUnsigned) {
        return summarise_integers<std::uint64_t>(
            count, [&](std::int64_t i) { return static_cast<std::uint64_t>(column.int64(row_of(i))); });
      }
      return summarise_integers<std::int64_t>(count, [&](std::int64_t i) { return column.int64(row_of(i)); });
    case ColumnType::kBool:
      return summarise_integers<std::int64_t>(
          count, [&](std::int64_t i) -> std::int64_t { return column.boolean(row_of(i)) ? 1 : 0; });
    case ColumnType::kCategorical: {
      // Texts are told apart by their codes only where every present value was a text
      // (numbers written alike, such as 1 and 1.0, are one value to pandas but two texts).
      if (!column.plain_texts()) break;
      NumberSummary summary{.minimum = std::numeric_limits<double>::quiet_NaN(),
                            .maximum = std::numeric_limits<double>::quiet_NaN()};
      std::vector<bool> seen(column.dictionary().size(), false);
      for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t row = row_of(i);
        if (!column.valid(row)) {
          ++summary.missing;
          continue;
        }
        const auto code = static_cast<std::size_t>(column.code(row));
        if (!seen[code]) ++summary.distinct;
        seen[code] = true;
      }
      return summary;
    }
    case ColumnType::kDateTime:
      break;
  }
  return std::nullopt;
}

// The same over the cells of `column` that hold a value: a nullable column's flagged cells
// are missing and the others are summarised as the stored values they are.
template <typename RowOf>
std::optional<NumberSummary> summarise_rows(const TableColumn& column, std::int64_t count, RowOf row_of) {
  if (!column.nullable()) return summarise_stored_rows(column, count, row_of);
  std::vector<std::int64_t> present;
  present.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t row = row_of(i);
    if (!column.flagged(row)) present.push_back(row);
  }
  std::optional<NumberSummary> summary =
      summarise_stored_rows(column, static_cast<std::int64_t>(present.size()),
                            [&](std::int64_t i) { return present[static_cast<std::size_t>(i)]; });
  if (summary) summary->missing += count - static_cast<std::int64_t>(present.size());
  return summary;
}

}  // namespace

std::optional<NumberSummary> profile_summary(const TableColumn& column) {
  return summarise_rows(column, column.rows(), [](std::int64_t row) { return row; });
}

std::optional<NumberSummary> profile_summary(const TableColumn& column, std::span<const std::int64_t> rows) {
  return summarise_rows(column, static_cast<std::int64_t>(rows.size()),
                        [&](std::int64_t i) { return rows[static_cast<std::size_t>(i)]; });
}

double chance_z_bound(std::int64_t present, double level) {
  if (present <= 0) return 0.0;
  // The upper tail 0.5 erfc(z / sqrt 2) falls from 0.5 at 0 and is below any attainable
  // target by 40: bisection to the last bit.
  const double target = level / (2.0 * static_cast<double>(present));
  double low = 0.0;
  double high = 40.0;
  for (int step = 0; step < 200 && high - low > 0.0; ++step) {
    const double middle = 0.5 * (low + high);
    if (middle == low || middle == high) break;
    if (0.5 * std::erfc(middle / std::sqrt(2.0)) > target) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return high;
}

bool chance_threshold(double threshold) { return threshold >= 3.0; }

double outlier_z_limit(double threshold, std::int64_t present, std::size_t columns) {
  if (!chance_threshold(threshold)) return threshold;
  return std::max(threshold, chance_z_bound(present, outlier_level(columns)));
}

double outlier_level(std::size_t columns) { return 0.01 / static_cast<double>(std::max<std::size_t>(columns, 1)); }

double skew_chance_bound(std::size_t present, double level) {
  // The normal quantile of 0.995 times the spread of a clean normal sample's octile skewness, the
  // quantile moved to 1 - level / 2 for another level.
  constexpr double kOnePercent = 0.01;
  constexpr double kChanceSpread = 2.576 * 1.07;
  constexpr double kFloor = 0.1;
  const double spread =
      level == kOnePercent ? kChanceSpread : kChanceSpread * chance_z_bound(1, level) / chance_z_bound(1, kOnePercent);
  return std::max(spread / std::sqrt(static_cast<double>(std::max<std::size_t>(present, 1))), kFloor);
}

double octile_skew(const double cut[3]) {
  const double spread = cut[2] - cut[0];
  if (!(spread > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  return std::fabs(cut[2] + cut[0] - 2.0 * cut[1]) / spread;
}

double skewed_body_bound(std::size_t present) {
  if (present == 0) return kLongTailSkew;
  return std::min(skew_chance_bound(present), kLongTailSkew);
}

namespace {

/// Whether the values look like counts of events: non-negative whole numbers of a mean below
/// `kCountMeanBound` whose variance is within a factor two of their mean. Their right tail is
/// Poisson's, which reaches beyond the normal bound by chance (a count of 14 among 3,000
/// counts of mean 4). A few planted extremes raise the variance far beyond the mean.
bool event_counts(bool whole_non_negative, std::int64_t present, double mean, double sample_variance) {
  if (!whole_non_negative || !(mean > 0.0) || mean >= kCountMeanBound || present < 2) return false;
  const double dispersion = sample_variance / mean;
  return dispersion >= 0.5 && dispersion <= kCountDispersionBound;
}

bool event_counts(std::span<const double> present) {
  double sum = 0.0;
  for (double value : present) {
    if (value < 0.0 || value != std::floor(value)) return false;
    sum += value;
  }
  const double n = static_cast<double>(present.size());
  const double mean = sum / n;
  if (present.size() < 2) return false;
  double squares = 0.0;
  for (double value : present) squares += (value - mean) * (value - mean);
  return event_counts(true, static_cast<std::int64_t>(present.size()), mean, squares / (n - 1.0));
}

/// The bound on the octile skewness of `count` values that `bound` names.
double body_bound(std::size_t count, SkewBound bound) {
  switch (bound) {
    case SkewBound::kChance:
      return skew_chance_bound(count);
    case SkewBound::kLongTail:
      return std::max(skew_chance_bound(count), kLongTailSkew);
    case SkewBound::kColumn:
      break;
  }
  return skewed_body_bound(count);
}

/// Whether `skew` passes the bound for any count of values (true), for none (false), or
/// depends on it (nothing).
std::optional<bool> skew_beyond_any_count(double skew, SkewBound bound) {
  // The bound lies between these whatever the count: the runs are counted only between them.
  if (!(skew > body_bound(std::numeric_limits<std::size_t>::max(), bound))) return false;
  if (skew > body_bound(1, bound)) return true;
  return std::nullopt;
}

/// The skew judged at the number of values the rows hold independently: a column whose values
/// repeat on many rows (a mean per group on each of the group's rows) has octiles as loose as
/// a sample of (sum of the repeats)^2 / (sum of their squares) values, all of its rows where
/// nothing repeats.
bool skewed_at_repeats(double skew, double rows, double repeats_squared, SkewBound bound) {
  const auto independent = static_cast<std::size_t>(std::max(1.0, std::floor(rows * rows / repeats_squared)));
  return skew > body_bound(independent, bound);
}

}  // namespace

bool one_value_or_truth_values(std::span<const double> present) {
  if (present.empty()) return false;
  const double first = present.front();
  return std::all_of(present.begin(), present.end(), [&](double value) { return value == first; }) ||
         std::all_of(present.begin(), present.end(), [](double value) { return value == 0.0 || value == 1.0; });
}

bool extremes_expected_by_moments(std::span<const double> present) {
  if (present.empty()) return false;
  return one_value_or_truth_values(present) || event_counts(present);
}

bool extremes_expected(std::span<const double> present, SkewBound bound) {
  if (present.empty()) return false;
  if (extremes_expected_by_moments(present)) return true;
  static constexpr double kOctiles[] = {0.125, 0.5, 0.875};
  const std::vector<double> cut = quantiles_of(present, kOctiles);
  const double skew = octile_skew(cut.data());
  if (const std::optional<bool> decided = skew_beyond_any_count(skew, bound)) return *decided;
  std::vector<double> sorted(present.begin(), present.end());
  std::sort(sorted.begin(), sorted.end());
  double squares = 0.0;
  for (std::size_t begin = 0; begin < sorted.size();) {
    std::size_t end = begin + 1;
    while (end < sorted.size() && sorted[end] == sorted[begin]) ++end;
    const auto run = static_cast<double>(end - begin);
    squares += run * run;
    begin = end;
  }
  return skewed_at_repeats(skew, static_cast<double>(sorted.size()), squares, bound);
}

bool extremes_expected_by_moments(const PresentShape& shape) {
  if (shape.present <= 0) return false;
  if (shape.distinct <= 1 || shape.zero_one) return true;
  return event_counts(shape.whole_non_negative, shape.present, shape.mean, shape.sample_variance);
}

bool extremes_expected(const PresentShape& shape, SkewBound bound) {
  if (shape.present <= 0) return false;
  if (extremes_expected_by_moments(shape)) return true;
  const double skew = octile_skew(shape.octiles);
  if (const std::optional<bool> decided = skew_beyond_any_count(skew, bound)) return *decided;
  return skewed_at_repeats(skew, static_cast<double>(shape.present), shape.repeats_squared, bound);
}

double outlier_z_limit(double threshold, std::span<const double> present, std::size_t columns, SkewBound bound) {
  if (chance_threshold(threshold) && extremes_expected(present, bound)) return std::numeric_limits<double>::infinity();
  return outlier_z_limit(threshold, static_cast<std::int64_t>(present.size()), columns);
}

}  // namespace pellar::core::datasets
