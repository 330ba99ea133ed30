#include "core/measures/ks_narrowing.hpp"

#include <algorithm>
#include <cmath>

namespace pellar::core::measures {

namespace {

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
  const auto slack = static_cast<std::int64_t>(std::ceil(static_cast<double>(n1) * static_cast<double>(n2) * 4e-16)) + 1;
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

}  // namespace pellar::core::measures
