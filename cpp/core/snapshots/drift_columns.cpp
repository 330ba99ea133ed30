#include "core/snapshots/drift_columns.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "common/parallel.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/bin_breakpoints.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/measures/drift_kernels.hpp"
#include "core/measures/ks_distribution.hpp"
#include "core/measures/ks_narrowing.hpp"

namespace pellar::core::snapshots {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The exact two-sample test serves samples up to this size; larger ones are sorted here.
constexpr std::size_t kExactKsSize = 10000;

// The largest (or smallest) present value as the dataset's extreme finds it; NaN for none.
double extreme_of(std::span<const double> values, bool maximum) {
  bool found = false;
  double result = kNaN;
  for (double value : values) {
    if (std::isnan(value)) continue;
    if (!found) {
      result = value;
      found = true;
    }
    result = maximum ? std::max(result, value) : std::min(result, value);
  }
  return result;
}

// The extreme of values read in the order of `rows`: only a zero extreme (0.0 or -0.0,
// whichever comes first) depends on that order, so only then are the rows followed.
double extreme_of(std::span<const double> values, std::span<const std::int64_t> rows, bool maximum) {
  const double result = extreme_of(values, maximum);
  if (rows.empty() || result != 0.0) return result;
  for (std::int64_t row : rows) {
    const double value = values[static_cast<std::size_t>(row)];
    if (value == 0.0) return value;  // the first zero in row order is the extreme
  }
  return result;
}

// A side's shares per bucket, of its present values: missing cells are left out of the
// sample (no shares when none is present).
std::vector<double> shares_of(std::span<const double> sample, std::span<const double> edges) {
  const std::size_t present = present_count(sample);
  if (present == 0) return {};
  const std::vector<std::int64_t> counts = calculation_handlers::bucket_counts(sample, edges);
  std::vector<double> shares(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    shares[i] = static_cast<double>(counts[i]) / static_cast<double>(present);
  }
  return shares;
}

// Buffers of one worker thread, reused from column to column.
struct Scratch {
  std::vector<double> present;  // the present values, then their squared deviations, then the sorted base
  std::vector<double> sorted_comparison;
  std::vector<double> kept;  // one side's present values, before sorting
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> buffer;
};

void append_present(std::span<const double> values, std::vector<double>& present) {
  for (double value : values) {
    if (!std::isnan(value)) present.push_back(value);
  }
}

// The present values in the order of `rows` (the values' own order when there are none).
void append_present(std::span<const double> values, std::span<const std::int64_t> rows, std::vector<double>& present) {
  if (rows.empty()) return append_present(values, present);
  for (std::int64_t row : rows) {
    const double value = values[static_cast<std::size_t>(row)];
    if (!std::isnan(value)) present.push_back(value);
  }
}

void run_column(const DriftColumnInput& input, DriftColumnResult& result, Scratch& scratch) {
  result.base_missing = input.base.size() - present_count(input.base);
  result.comparison_missing = input.comparison.size() - present_count(input.comparison);
  // A test alone (its column's edges not wanted) reads no statistics.
  if (input.edges || input.shares) try {
      datasets::CombinedFeatureStatistics statistics;
      statistics.samples = input.samples;
      // The present values of the base, then of the comparison, as the combined deviation
      // of the two datasets reads them.
      scratch.present.clear();
      append_present(input.base, input.base_rows, scratch.present);
      append_present(input.comparison, input.comparison_rows, scratch.present);
      // Each squared deviation replaces the value it is taken from.
      statistics.standard_deviation = datasets::population_std_of(scratch.present, scratch.present);
      const double base_max = extreme_of(input.base, input.base_rows, true);
      const double comparison_max = extreme_of(input.comparison, input.comparison_rows, true);
      const double base_min = extreme_of(input.base, input.base_rows, false);
      const double comparison_min = extreme_of(input.comparison, input.comparison_rows, false);
      statistics.maximum = comparison_max > base_max ? comparison_max : base_max;
      statistics.minimum = comparison_min < base_min ? comparison_min : base_min;
      result.edges = datasets::histogram_bin_breakpoints(statistics, "scott");
      if (input.shares) {
        result.base_shares = shares_of(input.base, result.edges);
        result.comparison_shares = shares_of(input.comparison, result.edges);
      }
    } catch (...) {
      result.shares_error = std::current_exception();
    }
  if (input.ks) {
    // Missing cells are left out of each side. Samples that the exact test serves (or with a
    // side without values) are left to the measure. The statistic comes from bucket counts
    // where the values span a finite range, else from sorted copies.
    const std::optional<measures::KsBucketed> found = measures::ks_statistic_by_buckets(input.base, input.comparison);
    std::size_t n1 = found ? static_cast<std::size_t>(found->n1) : present_count(input.base);
    std::size_t n2 = found ? static_cast<std::size_t>(found->n2) : present_count(input.comparison);
    if (!ks_on_sorted_copies(n1, n2)) return;
    double statistic = 0.0;
    if (found) {
      statistic = found->statistic;
    } else {
      scratch.kept.clear();
      append_present(input.base, scratch.kept);
      sort_doubles(scratch.kept, scratch.present, scratch.keys, scratch.buffer);
      scratch.kept.clear();
      append_present(input.comparison, scratch.kept);
      sort_doubles(scratch.kept, scratch.sorted_comparison, scratch.keys, scratch.buffer);
      statistic = measures::ks_statistic(scratch.present, scratch.sorted_comparison);
    }
    result.ks_computed = true;
    result.ks_sizes = {n1, n2};
    result.ks_statistic = statistic;
    result.ks_pvalue =
        measures::ks_asymptotic_pvalue(statistic, static_cast<std::int64_t>(n1), static_cast<std::int64_t>(n2));
  }
}

std::uint64_t key_of(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

double value_of(std::uint64_t key) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return std::bit_cast<double>((key & kSign) != 0 ? key & ~kSign : ~key);
}

}  // namespace

std::size_t present_count(std::span<const double> values) {
  return static_cast<std::size_t>(
      std::count_if(values.begin(), values.end(), [](double value) { return !std::isnan(value); }));
}

bool ks_on_sorted_copies(std::size_t n1, std::size_t n2) {
  return std::max(n1, n2) > kExactKsSize && std::min(n1, n2) > 0;
}

std::vector<DriftColumnResult> drift_columns(std::span<const DriftColumnInput> columns) {
  std::vector<DriftColumnResult> results(columns.size());
  const std::size_t threads = std::min<std::size_t>(columns.size(), common::usable_threads());
  std::atomic<std::size_t> next{0};
  // Each thread takes the next column until none is left, so that uneven columns balance.
  common::parallel_blocks(threads, 1, [&](std::size_t, std::size_t) {
    Scratch scratch;
    for (std::size_t i = next.fetch_add(1); i < columns.size(); i = next.fetch_add(1)) {
      run_column(columns[i], results[i], scratch);
    }
  });
  return results;
}

void sort_doubles(std::span<const double> values, std::vector<double>& sorted, std::vector<std::uint64_t>& keys,
                  std::vector<std::uint64_t>& buffer) {
  const std::size_t n = values.size();
  constexpr std::size_t kSmall = 512;
  if (n < kSmall) {
    sorted.assign(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    return;
  }
  constexpr int kDigitBits = 11;
  constexpr int kPasses = 6;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  constexpr std::uint64_t kMask = kBuckets - 1;
  std::vector<std::array<std::size_t, kBuckets>> counts(kPasses);
  for (auto& count : counts) count.fill(0);
  keys.resize(n);
  buffer.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = key_of(values[i]);
    keys[i] = key;
    for (int pass = 0; pass < kPasses; ++pass) ++counts[pass][(key >> (pass * kDigitBits)) & kMask];
  }
  for (int pass = 0; pass < kPasses; ++pass) {
    auto& count = counts[pass];
    // A digit that every key shares leaves the order as it is.
    if (std::find(count.begin(), count.end(), n) != count.end()) continue;
    std::size_t offset = 0;
    for (std::size_t& bucket : count) {
      const std::size_t here = bucket;
      bucket = offset;
      offset += here;
    }
    const int shift = pass * kDigitBits;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t key = keys[i];
      buffer[count[(key >> shift) & kMask]++] = key;
    }
    keys.swap(buffer);
  }
  sorted.resize(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = value_of(keys[i]);
}

}  // namespace pellar::core::snapshots
