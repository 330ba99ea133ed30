#include "core/measures/ks_exact.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace pellar::core::measures {

namespace {

// Pr(D_{n,n} >= h / n): the share of lattice paths that leave the band |x - y| < h,
// summed as an alternating series in Horner form.
double outside_square(std::int64_t n, std::int64_t h) {
  double total = 0.0;
  auto k = static_cast<std::int64_t>(std::floor(static_cast<double>(n) / static_cast<double>(h)));
  while (k >= 0) {
    double term = 1.0;
    for (std::int64_t j = 0; j < h; ++j) {
      term = static_cast<double>(n - k * h - j) * term / static_cast<double>(n + k * h + j + 1);
    }
    total = term * (1.0 - total);
    --k;
  }
  return 2 * total;
}

// 1 - the share of lattice paths from (0, 0) to (m, n) that stay strictly inside
// |x / m - y / n| < h / lcm(m, n), by the column recursion of the complement, keeping a
// sliding window of one column.
double outer_inside(std::int64_t m, std::int64_t n, std::int64_t g, std::int64_t h) {
  if (m < n) std::swap(m, n);
  const std::int64_t mg = m / g;
  const std::int64_t ng = n / g;
  std::int64_t minj = 0;
  std::int64_t maxj =
      std::min(static_cast<std::int64_t>(std::ceil(static_cast<double>(h) / static_cast<double>(mg))), n + 1);
  std::int64_t curlen = maxj - minj;
  const std::int64_t length = std::min(2 * maxj + 2, n + 1);
  std::vector<double> column(static_cast<std::size_t>(length), 1.0);
  for (std::int64_t j = minj; j < maxj; ++j) column[static_cast<std::size_t>(j)] = 0.0;
  for (std::int64_t i = 1; i <= m; ++i) {
    const std::int64_t lastminj = minj;
    const std::int64_t lastlen = curlen;
    minj =
        std::max(static_cast<std::int64_t>(std::floor(static_cast<double>(ng * i - h) / static_cast<double>(mg))) + 1,
                 std::int64_t{0});
    minj = std::min(minj, n);
    maxj = std::min(static_cast<std::int64_t>(std::ceil(static_cast<double>(ng * i + h) / static_cast<double>(mg))),
                    n + 1);
    if (maxj <= minj) return 1.0;
    double value = minj == 0 ? 0.0 : 1.0;
    for (std::int64_t jj = 0; jj < maxj - minj; ++jj) {
      const std::int64_t j = jj + minj;
      value = (column[static_cast<std::size_t>(jj + minj - lastminj)] * static_cast<double>(i) +
               value * static_cast<double>(j)) /
              static_cast<double>(i + j);
      column[static_cast<std::size_t>(jj)] = value;
    }
    curlen = maxj - minj;
    if (lastlen > curlen) {
      const std::int64_t end = std::min(maxj - minj + (lastlen - curlen), length);
      for (std::int64_t j = maxj - minj; j < end; ++j) column[static_cast<std::size_t>(j)] = 1.0;
    }
  }
  return column[static_cast<std::size_t>(maxj - minj - 1)];
}

}  // namespace

std::int64_t ks_lattice_distance(std::int64_t largest, std::int64_t smallest, std::int64_t n1, std::int64_t n2) {
  const std::int64_t g = std::gcd(n1, n2);
  return std::max(largest, -smallest) / g;
}

std::int64_t ks_sorted_lattice_distance(std::span<const double> sorted_a, std::span<const double> sorted_b) {
  const auto n1 = static_cast<std::int64_t>(sorted_a.size());
  const auto n2 = static_cast<std::int64_t>(sorted_b.size());
  // c1 n2 - c2 n1 after each distinct pooled value, c1 and c2 the counts at or below it.
  std::int64_t largest = 0;
  std::int64_t smallest = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < sorted_a.size() || j < sorted_b.size()) {
    const double value =
        j == sorted_b.size() || (i < sorted_a.size() && sorted_a[i] <= sorted_b[j]) ? sorted_a[i] : sorted_b[j];
    while (i < sorted_a.size() && sorted_a[i] == value) ++i;
    while (j < sorted_b.size() && sorted_b[j] == value) ++j;
    const std::int64_t difference = static_cast<std::int64_t>(i) * n2 - static_cast<std::int64_t>(j) * n1;
    largest = std::max(largest, difference);
    smallest = std::min(smallest, difference);
  }
  return ks_lattice_distance(largest, smallest, n1, n2);
}

double ks_reported_statistic(std::int64_t n1, std::int64_t n2, std::int64_t h, double largest, double smallest) {
  if (std::max(n1, n2) <= kKsExactMaxSize) {
    const std::int64_t lcm = n1 / std::gcd(n1, n2) * n2;
    return static_cast<double>(h) * 1.0 / static_cast<double>(lcm);
  }
  return std::max(std::clamp(-smallest, 0.0, 1.0), largest);
}

std::optional<double> ks_exact_pvalue(std::int64_t n1, std::int64_t n2, std::int64_t h) {
  if (h == 0) return 1.0;
  const std::int64_t g = std::gcd(n1, n2);
  const double p = n1 == n2 ? outside_square(n1, h) : outer_inside(n1, n2, g, h);
  if (!(p >= 0.0 && p <= 1.0)) return std::nullopt;
  return p;
}

}  // namespace pellar::core::measures
