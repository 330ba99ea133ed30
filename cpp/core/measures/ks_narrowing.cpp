#include "core/measures/ks_narrowing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

#include "common/parallel.hpp"

namespace pellar::core::measures {

namespace {

// Values a block of a parallel pass reads at least.
constexpr std::size_t kParallelValues = std::size_t{1} << 16;
// Values a block counts at least for each bucket.
constexpr std::size_t kValuesPerBucket = 4;
// Listed buckets holding more than this share (1 / n) of the values are first checked for a single value.
constexpr std::size_t kGatheredShare = 16;

double fraction(std::int64_t c1, std::int64_t n1, std::int64_t c2, std::int64_t n2) {
  return static_cast<double>(c1) / static_cast<double>(n1) - static_cast<double>(c2) / static_cast<double>(n2);
}

}  // namespace

KsNarrowing narrow_ks(std::span<const std::int64_t> first, std::span<const std::int64_t> second) {
  KsNarrowing out;
  const std::size_t buckets = std::min(first.size(), second.size());
  for (std::size_t b = 0; b < buckets; ++b) {
    out.n1 += first[b];
    out.n2 += second[b];
  }
  if (out.n1 == 0 || out.n2 == 0) return out;
  const std::int64_t n1 = out.n1;
  const std::int64_t n2 = out.n2;

  // The points at the edges: the counts below each edge that has a value below it, and the
  // counts of all values (the largest value's point).
  auto visit = [&](std::int64_t c1, std::int64_t c2) {
    const std::int64_t k = c1 * n2 - c2 * n1;
    const double d = fraction(c1, n1, c2, n2);
    if (!out.any) {
      out.largest_k = out.smallest_k = k;
      out.largest_d = out.smallest_d = d;
      out.any = true;
      return;
    }
    out.largest_k = std::max(out.largest_k, k);
    out.smallest_k = std::min(out.smallest_k, k);
    out.largest_d = std::max(out.largest_d, d);
    out.smallest_d = std::min(out.smallest_d, d);
  };
  std::vector<std::int64_t> below1(buckets + 1, 0), below2(buckets + 1, 0);
  for (std::size_t b = 0; b < buckets; ++b) {
    below1[b + 1] = below1[b] + first[b];
    below2[b + 1] = below2[b] + second[b];
    if (below1[b + 1] + below2[b + 1] > 0) visit(below1[b + 1], below2[b + 1]);
  }

  // Two values whose k differ by one differ in d by 1 / (n1 n2); d's rounding is below
  // 4e-16, so a bucket that may come within that margin of an extreme is read as well.
  const auto slack =
      static_cast<std::int64_t>(std::ceil(static_cast<double>(n1) * static_cast<double>(n2) * 4e-16)) + 1;
  for (std::size_t b = 0; b < buckets; ++b) {
    if (first[b] + second[b] == 0) continue;
    const std::int64_t start = below1[b] * n2 - below2[b] * n1;
    const bool may_rise = start + first[b] * n2 >= out.largest_k - slack;
    const bool may_fall = start - second[b] * n1 <= out.smallest_k + slack;
    if (may_rise || may_fall) {
      out.buckets.push_back(b);
      out.below_first.push_back(below1[b]);
      out.below_second.push_back(below2[b]);
    }
  }
  return out;
}

std::vector<KsBucketRun> ks_listed_cells(const KsNarrowing& narrowing, std::span<const std::int64_t> first,
                                         std::span<const std::int64_t> second, int shift) {
  std::vector<KsBucketRun> cells;
  const std::size_t buckets = std::min(first.size(), second.size());
  std::int64_t below1 = 0, below2 = 0;
  std::size_t counted = 0;  // the buckets summed into below1 and below2
  for (std::size_t b : narrowing.buckets) {
    const std::size_t from = (b >> shift) << shift;
    if (!cells.empty() && cells.back().first_bucket == from) continue;
    for (; counted < from; ++counted) {
      below1 += first[counted];
      below2 += second[counted];
    }
    const std::size_t last = std::min(from + (std::size_t{1} << shift), buckets) - 1;
    cells.push_back({from, last, below1, below2});
  }
  return cells;
}

std::optional<KsBucketed> ks_statistic_by_buckets(std::span<const double> first, std::span<const double> second) {
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  std::mutex merge;
  for (std::span<const double> sample : {first, second}) {
    common::parallel_blocks(sample.size(), kParallelValues, [&](std::size_t begin, std::size_t end) {
      double block_low = std::numeric_limits<double>::infinity();
      double block_high = -block_low;
      for (std::size_t i = begin; i < end; ++i) {
        const double value = sample[i];
        block_low = value < block_low ? value : block_low;  // NaN compares false: left out
        block_high = value > block_high ? value : block_high;
      }
      const std::lock_guard<std::mutex> lock(merge);
      low = block_low < low ? block_low : low;
      high = block_high > high ? block_high : high;
    });
  }
  if (!std::isfinite(low) || !std::isfinite(high) || !(high > low)) return std::nullopt;
  // About 32 values a bucket: the counts stay in the cache, and the few buckets read hold few values.
  const std::size_t buckets =
      std::clamp<std::size_t>(std::bit_ceil((first.size() + second.size()) / 32 + 1), 256, std::size_t{1} << 16);
  const double scale = static_cast<double>(buckets) / (high - low);
  if (!std::isfinite(scale)) return std::nullopt;
  // Weakly increasing in the value, so the buckets are in value order.
  auto bucket_of = [low, scale, buckets](double value) {
    const auto at = static_cast<std::size_t>((value - low) * scale);
    return at < buckets ? at : buckets - 1;
  };
  std::vector<std::int64_t> counts1(buckets, 0), counts2(buckets, 0);
  auto count = [&](std::span<const double> sample, std::vector<std::int64_t>& counts) {
    // A block counts several values a bucket, so that clearing its counts costs less than counting.
    const std::size_t block_values = std::max(kParallelValues, kValuesPerBucket * buckets);
    common::parallel_blocks(sample.size(), block_values, [&](std::size_t begin, std::size_t end) {
      std::vector<std::int64_t> block(buckets, 0);
      for (std::size_t i = begin; i < end; ++i) {
        if (!std::isnan(sample[i])) ++block[bucket_of(sample[i])];
      }
      const std::lock_guard<std::mutex> lock(merge);
      for (std::size_t b = 0; b < buckets; ++b) counts[b] += block[b];
    });
  };
  count(first, counts1);
  count(second, counts2);
  const KsNarrowing narrowing = narrow_ks(counts1, counts2);
  if (!narrowing.any) return std::nullopt;

  // The listed buckets' values, bucket after bucket, for each sample.
  const std::size_t listed = narrowing.buckets.size();
  std::vector<std::int32_t> slot(buckets, -1);
  std::vector<std::size_t> start1(listed + 1, 0), start2(listed + 1, 0);
  for (std::size_t i = 0; i < listed; ++i) slot[narrowing.buckets[i]] = static_cast<std::int32_t>(i);
  // Where the listed buckets hold many of the values (whole numbers, a few distinct values),
  // a bucket that holds one value on both sides adds no point beyond the one at its end, so
  // it is not gathered.
  std::size_t listed_values = 0;
  for (std::size_t b : narrowing.buckets) listed_values += static_cast<std::size_t>(counts1[b] + counts2[b]);
  if (listed_values * kGatheredShare > first.size() + second.size()) {
    // Each listed bucket's first value and whether another follows, by blocks over the threads.
    struct Single {
      std::vector<double> one;
      std::vector<std::uint8_t> seen, mixed;
      explicit Single(std::size_t size) : one(size), seen(size, 0), mixed(size, 0) {}
      void add(std::size_t i, double value) {
        if (seen[i] == 0) {
          seen[i] = 1;
          one[i] = value;
        } else if (value != one[i]) {
          mixed[i] = 1;
        }
      }
    };
    Single single(listed);
    for (std::span<const double> sample : {first, second}) {
      common::parallel_blocks(sample.size(), kParallelValues, [&](std::size_t begin, std::size_t end) {
        Single block(listed);
        for (std::size_t k = begin; k < end; ++k) {
          const double value = sample[k];
          if (std::isnan(value)) continue;
          const std::int32_t at = slot[bucket_of(value)];
          if (at >= 0) block.add(static_cast<std::size_t>(at), value);
        }
        const std::lock_guard<std::mutex> lock(merge);
        for (std::size_t i = 0; i < listed; ++i) {
          if (block.mixed[i] != 0) single.mixed[i] = 1;
          if (block.seen[i] != 0) single.add(i, block.one[i]);
        }
      });
    }
    for (std::size_t i = 0; i < listed; ++i) {
      if (single.mixed[i] == 0) slot[narrowing.buckets[i]] = -1;
    }
  }
  for (std::size_t i = 0; i < listed; ++i) {
    const std::size_t b = narrowing.buckets[i];
    const bool walked = slot[b] >= 0;
    start1[i + 1] = start1[i] + (walked ? static_cast<std::size_t>(counts1[b]) : 0);
    start2[i + 1] = start2[i] + (walked ? static_cast<std::size_t>(counts2[b]) : 0);
  }
  std::vector<double> values1(start1[listed]), values2(start2[listed]);
  auto gather = [&](std::span<const double> sample, std::vector<std::size_t> next, std::vector<double>& out) {
    if (out.empty()) return;
    for (double value : sample) {
      if (std::isnan(value)) continue;
      const std::int32_t at = slot[bucket_of(value)];
      if (at >= 0) out[next[static_cast<std::size_t>(at)]++] = value;
    }
  };
  gather(first, start1, values1);
  gather(second, start2, values2);

  const double n1 = static_cast<double>(narrowing.n1);
  const double n2 = static_cast<double>(narrowing.n2);
  double largest = std::max(0.0, narrowing.largest_d);
  double smallest = std::min(0.0, narrowing.smallest_d);
  for (std::size_t k = 0; k < listed; ++k) {
    const auto a = std::span<double>(values1).subspan(start1[k], start1[k + 1] - start1[k]);
    const auto b = std::span<double>(values2).subspan(start2[k], start2[k + 1] - start2[k]);
    // A bucket of one value each side (as the buckets of whole numbers are) is in order already.
    for (const auto& values : {a, b}) {
      if (std::adjacent_find(values.begin(), values.end(), std::not_equal_to<>()) != values.end()) {
        std::sort(values.begin(), values.end());
      }
    }
    // The walk of the sorted samples over this bucket's distinct values, the counts starting
    // from those below the bucket.
    std::size_t i = 0, j = 0;
    const auto below1 = static_cast<std::size_t>(narrowing.below_first[k]);
    const auto below2 = static_cast<std::size_t>(narrowing.below_second[k]);
    while (i < a.size() || j < b.size()) {
      const double value = (j >= b.size() || (i < a.size() && a[i] <= b[j])) ? a[i] : b[j];
      while (i < a.size() && a[i] <= value) ++i;
      while (j < b.size() && b[j] <= value) ++j;
      const double difference = static_cast<double>(below1 + i) / n1 - static_cast<double>(below2 + j) / n2;
      largest = std::max(largest, difference);
      smallest = std::min(smallest, difference);
    }
  }
  return KsBucketed{std::max(std::clamp(-smallest, 0.0, 1.0), largest), narrowing.n1, narrowing.n2};
}

}  // namespace pellar::core::measures
