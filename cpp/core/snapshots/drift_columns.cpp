#include "core/snapshots/drift_columns.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/parallel.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/bin_breakpoints.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/measures/drift_kernels.hpp"
#include "core/measures/ks_distribution.hpp"
#include "core/measures/ks_narrowing.hpp"
#include "core/measures/ks_two_sample.hpp"

namespace pellar::core::snapshots {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The exact two-sample test serves samples up to this size; larger ones are sorted here.
constexpr std::size_t kExactKsSize = 10000;

// Values a block of a parallel pass reads at least (below that, one thread reads them all).
constexpr std::size_t kParallelValues = std::size_t{1} << 16;
// How far ahead of a gather the row it will read is fetched.
constexpr std::size_t kGatherAhead = 16;

// One side's present values and extremes, as the dataset's extremes find them in storage
// order (the first of equal extremes kept; NaN for none).
struct SideSummary {
  std::size_t present = 0;
  std::size_t infinite = 0;  // the present values that are +inf or -inf
  bool found = false;
  double maximum = kNaN;
  double minimum = kNaN;

  void add(double value) {
    if (std::isnan(value)) return;
    ++present;
    infinite += std::isinf(value) ? 1 : 0;
    if (!found) {
      maximum = minimum = value;
      found = true;
      return;
    }
    maximum = std::max(maximum, value);
    minimum = std::min(minimum, value);
  }

  // The summary of this block followed by `next` (the fold over both, in order).
  void append(const SideSummary& next) {
    present += next.present;
    infinite += next.infinite;
    if (!next.found) return;
    if (!found) {
      maximum = next.maximum;
      minimum = next.minimum;
      found = true;
      return;
    }
    maximum = std::max(maximum, next.maximum);
    minimum = std::min(minimum, next.minimum);
  }
};

// One pass over the values, in blocks over the threads, the blocks combined in their order.
SideSummary summarize(std::span<const double> values) {
  std::vector<std::pair<std::size_t, SideSummary>> blocks;
  std::mutex merge;
  common::parallel_blocks(values.size(), kParallelValues, [&](std::size_t begin, std::size_t end) {
    SideSummary block;
    for (std::size_t i = begin; i < end; ++i) block.add(values[i]);
    const std::lock_guard<std::mutex> lock(merge);
    blocks.emplace_back(begin, block);
  });
  std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  SideSummary summary;
  for (const auto& block : blocks) summary.append(block.second);
  return summary;
}

// An extreme read in the order of `rows`: only a zero extreme (0.0 or -0.0, whichever comes
// first) depends on that order, so only then are the rows followed.
double extreme_in_order(double extreme, std::span<const double> values, std::span<const std::int64_t> rows) {
  if (rows.empty() || extreme != 0.0) return extreme;
  for (std::int64_t row : rows) {
    const double value = values[static_cast<std::size_t>(row)];
    if (value == 0.0) return value;  // the first zero in row order is the extreme
  }
  return extreme;
}

// A side's shares per bucket, of its `present` values: missing cells are left out of the
// sample (no shares when none is present).
std::vector<double> shares_of(std::span<const double> sample, std::size_t present, std::span<const double> edges,
                              calculation_handlers::OuterInfinities outer) {
  if (present == 0) return {};
  const std::vector<std::int64_t> counts = calculation_handlers::bucket_counts(sample, edges, outer);
  std::vector<double> shares(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    shares[i] = static_cast<double>(counts[i]) / static_cast<double>(present);
  }
  return shares;
}

// Buffers of one worker thread, reused from column to column.
struct Scratch {
  std::vector<double> present;  // the present values, then the sorted base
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

// The `present` values of `values` appended in the order of `rows` (the values' own order
// when there are none): gathered in blocks over the threads, each row fetched ahead of its
// read, then the missing cells taken out.
void append_present(std::span<const double> values, std::span<const std::int64_t> rows, std::size_t present,
                    std::vector<double>& out) {
  const std::size_t start = out.size();
  const std::size_t count = rows.empty() ? values.size() : rows.size();
  out.resize(start + count);
  double* gathered = out.data() + start;
  common::parallel_blocks(count, kParallelValues, [&](std::size_t begin, std::size_t end) {
    if (rows.empty()) {
      std::copy(values.begin() + static_cast<std::ptrdiff_t>(begin), values.begin() + static_cast<std::ptrdiff_t>(end),
                gathered + begin);
      return;
    }
    for (std::size_t i = begin; i < end; ++i) {
      if (i + kGatherAhead < end) __builtin_prefetch(values.data() + rows[i + kGatherAhead]);
      gathered[i] = values[static_cast<std::size_t>(rows[i])];
    }
  });
  if (present == count) return;
  out.erase(std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                           [](double value) { return std::isnan(value); }),
            out.end());
}

void run_column(const DriftColumnInput& input, DriftColumnResult& result, Scratch& scratch) {
  const SideSummary base = summarize(input.base);
  const SideSummary comparison = summarize(input.comparison);
  result.base_missing = input.base.size() - base.present;
  result.comparison_missing = input.comparison.size() - comparison.present;
  // A test alone (its column's edges not wanted) reads no statistics.
  if (input.edges || input.shares) try {
      datasets::CombinedFeatureStatistics statistics;
      statistics.samples = input.samples;
      // The present values of the base, then of the comparison, as the combined deviation
      // of the two datasets reads them.
      scratch.present.clear();
      append_present(input.base, input.base_rows, base.present, scratch.present);
      append_present(input.comparison, input.comparison_rows, comparison.present, scratch.present);
      if (base.infinite + comparison.infinite > 0) {
        // The edges of the finite values; the infinities fall in the outer bins.
        statistics = datasets::finite_feature_statistics(scratch.present, input.samples);
      } else {
        statistics.standard_deviation = datasets::population_std_over_threads(scratch.present);
        const double base_max = extreme_in_order(base.maximum, input.base, input.base_rows);
        const double comparison_max = extreme_in_order(comparison.maximum, input.comparison, input.comparison_rows);
        const double base_min = extreme_in_order(base.minimum, input.base, input.base_rows);
        const double comparison_min = extreme_in_order(comparison.minimum, input.comparison, input.comparison_rows);
        statistics.maximum = comparison_max > base_max ? comparison_max : base_max;
        statistics.minimum = comparison_min < base_min ? comparison_min : base_min;
      }
      result.edges = datasets::histogram_bin_breakpoints(statistics, "scott");
      if (input.shares) {
        // The extremes are those of both sides' finite values.
        const calculation_handlers::OuterInfinities outer =
            calculation_handlers::outer_infinities({statistics.minimum, statistics.maximum}, result.edges);
        result.base_shares = shares_of(input.base, base.present, result.edges, outer);
        result.comparison_shares = shares_of(input.comparison, comparison.present, result.edges, outer);
        result.base_share_rows = base.present;
        result.comparison_share_rows = comparison.present;
      }
    } catch (...) {
      result.shares_error = std::current_exception();
    }
  if (input.ks) {
    // Missing cells are left out of each side; a side without values is left to the measure.
    // Samples that the exact test serves take it here, as the measure computes it (where its
    // recursion fails the measure answers, with the warning it gives then). Larger samples
    // take the statistic from bucket counts where the values span a finite range, else from
    // sorted copies, and its asymptotic p-value.
    const std::size_t n1 = base.present;
    const std::size_t n2 = comparison.present;
    if (std::min(n1, n2) == 0) return;
    if (!ks_on_sorted_copies(n1, n2)) {
      const measures::KsTwoSample exact = measures::ks_two_sample_pvalue(input.base, input.comparison);
      if (exact.exact_failed) return;
      result.ks_computed = true;
      result.ks_sizes = {n1, n2};
      result.ks_pvalue = exact.pvalue;
      return;
    }
    const std::optional<measures::KsBucketed> found = measures::ks_statistic_by_buckets(input.base, input.comparison);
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
  const std::size_t usable = common::usable_threads();
  const std::size_t threads = std::min<std::size_t>(columns.size(), usable);
  // The passes within a column share out the threads the columns leave (none when there
  // are as many columns as threads: each runs on its own).
  const std::size_t within = std::max<std::size_t>(1, usable / std::max<std::size_t>(1, threads));
  std::atomic<std::size_t> next{0};
  // Each thread takes the next column until none is left, so that uneven columns balance.
  common::parallel_blocks(threads, 1, [&](std::size_t, std::size_t) {
    const common::ThreadShare share(within);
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
