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
// |x / m - y / n| < h / lcm(m, n), by the column recursion of the complement. Cell (i, j)
// takes column i - 1's value at j (1.0 above that column's band) and its own value at
// j - 1 (at the band's foot: 0.0 on the axis, else 1.0). Each cell's division waits for the
// one below it, so a few columns are worked at once, each a row behind the one before:
// every cell still takes the same two values in the same operations, while the columns'
// divisions overlap.
double outer_inside(std::int64_t m, std::int64_t n, std::int64_t g, std::int64_t h) {
  if (m < n) std::swap(m, n);
  const std::int64_t mg = m / g;
  const std::int64_t ng = n / g;
  auto foot = [&](std::int64_t i) {
    const std::int64_t low =
        std::max(static_cast<std::int64_t>(std::floor(static_cast<double>(ng * i - h) / static_cast<double>(mg))) + 1,
                 std::int64_t{0});
    return std::min(low, n);
  };
  auto top = [&](std::int64_t i) {
    return std::min(static_cast<std::int64_t>(std::ceil(static_cast<double>(ng * i + h) / static_cast<double>(mg))),
                    n + 1);
  };
  // By row j: the last column's value, 1.0 above every band so far (bands only rise).
  std::vector<double> column(static_cast<std::size_t>(n + 1), 1.0);
  const std::int64_t first_top =
      std::min(static_cast<std::int64_t>(std::ceil(static_cast<double>(h) / static_cast<double>(mg))), n + 1);
  for (std::int64_t j = 0; j < first_top; ++j) column[static_cast<std::size_t>(j)] = 0.0;
  constexpr std::int64_t kLanes = 4;
  std::int64_t last_high = first_top;
  for (std::int64_t i = 1; i <= m; i += kLanes) {
    const std::int64_t lanes = std::min(kLanes, m - i + 1);
    std::int64_t low[kLanes];
    std::int64_t high[kLanes];
    double value[kLanes];
    for (std::int64_t l = 0; l < lanes; ++l) {
      low[l] = foot(i + l);
      high[l] = top(i + l);
      if (high[l] <= low[l]) return 1.0;
      value[l] = low[l] == 0 ? 0.0 : 1.0;
    }
    // Lane l works row j - l at step j: a row reaches each lane right after the lane before.
    const std::int64_t last_step = high[lanes - 1] - 1 + (lanes - 1);
    for (std::int64_t j = low[0]; j <= last_step; ++j) {
      for (std::int64_t l = 0; l < lanes; ++l) {
        const std::int64_t row = j - l;
        if (row < low[l] || row >= high[l]) continue;
        const auto col = static_cast<double>(i + l);
        const auto r = static_cast<std::size_t>(row);
        value[l] = (column[r] * col + value[l] * static_cast<double>(row)) / static_cast<double>(i + l + row);
        column[r] = value[l];
      }
    }
    last_high = high[lanes - 1];
  }
  return column[static_cast<std::size_t>(last_high - 1)];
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
