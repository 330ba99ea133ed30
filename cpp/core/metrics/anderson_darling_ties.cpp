#include "core/metrics/anderson_darling_ties.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <unordered_map>
#include <vector>

namespace pellar::core::metrics {
namespace {

// log(n!): from a table below 256, from Stirling's series above it (its next term is below
// 1e-19 there), where lgamma took most of a split's draws.
double log_factorial(std::int64_t n) {
  static const std::array<double, 256> small = [] {
    std::array<double, 256> table{};
    for (std::size_t i = 1; i < table.size(); ++i) table[i] = table[i - 1] + std::log(static_cast<double>(i));
    return table;
  }();
  if (n < static_cast<std::int64_t>(small.size())) return small[static_cast<std::size_t>(n)];
  const auto x = static_cast<double>(n);
  const double inverse = 1.0 / x;
  const double inverse_squared = inverse * inverse;
  constexpr double kHalfLogTwoPi = 0.91893853320467274178;
  return x * std::log(x) - x + 0.5 * std::log(x) + kHalfLogTwoPi +
         inverse * (1.0 / 12 - inverse_squared * (1.0 / 360 - inverse_squared / 1260));
}

double log_choose(std::int64_t n, std::int64_t k) { return log_factorial(n) - log_factorial(k) - log_factorial(n - k); }

// The successes among `draws` items taken without replacement from `total` items of which
// `good` are successes: inversion from the mode, walking out to both sides by the ratios of
// neighbouring probabilities.
std::int64_t hypergeometric(std::mt19937_64& engine, std::int64_t total, std::int64_t good, std::int64_t draws) {
  const std::int64_t bad = total - good;
  const std::int64_t lowest = std::max<std::int64_t>(0, draws - bad);
  const std::int64_t highest = std::min(good, draws);
  if (lowest == highest) return lowest;
  const auto mode = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::floor((draws + 1.0) * (good + 1.0) / (total + 2.0))), lowest, highest);
  const double at_mode = std::exp(log_choose(good, mode) + log_choose(bad, draws - mode) - log_choose(total, draws));
  double left_over = std::uniform_real_distribution<double>(0.0, 1.0)(engine) - at_mode;
  if (left_over <= 0) return mode;
  std::int64_t left = mode;
  std::int64_t right = mode;
  double at_left = at_mode;
  double at_right = at_mode;
  while (left > lowest || right < highest) {
    if (right < highest) {
      at_right *= static_cast<double>(good - right) * static_cast<double>(draws - right) /
                  (static_cast<double>(right + 1) * static_cast<double>(bad - draws + right + 1));
      ++right;
      left_over -= at_right;
      if (left_over <= 0) return right;
    }
    if (left > lowest) {
      at_left *= static_cast<double>(left) * static_cast<double>(bad - draws + left) /
                 (static_cast<double>(good - left + 1) * static_cast<double>(draws - left + 1));
      --left;
      left_over -= at_left;
      if (left_over <= 0) return left;
    }
  }
  return mode;  // what rounding leaves of the last probabilities
}

}  // namespace

double midrank_statistic_of_counts(std::span<const std::int64_t> first, std::span<const std::int64_t> pooled) {
  double n_total = 0;
  double n_first = 0;
  for (std::size_t j = 0; j < pooled.size(); ++j) {
    n_total += static_cast<double>(pooled[j]);
    n_first += static_cast<double>(first[j]);
  }
  const double n_second = n_total - n_first;
  // Scholz and Stephens' equation 7 for two samples: B_j and M_ij count the values below
  // z_j and half of those at it.
  double sum = 0;
  double below_pooled = 0;
  double below_first = 0;
  for (std::size_t j = 0; j < pooled.size(); ++j) {
    const auto l = static_cast<double>(pooled[j]);
    const auto f = static_cast<double>(first[j]);
    const double b = below_pooled + l / 2;
    const double m_first = below_first + f / 2;
    const double m_second = (below_pooled - below_first) + (l - f) / 2;
    const double denominator = b * (n_total - b) - n_total * l / 4;
    if (denominator > 0) {
      const double d_first = n_total * m_first - n_first * b;
      const double d_second = n_total * m_second - n_second * b;
      sum += l / n_total * (d_first * d_first / n_first + d_second * d_second / n_second) / denominator;
    }
    below_pooled += l;
    below_first += f;
  }
  return (n_total - 1) / n_total * sum;
}

std::optional<TiedCounts> tied_counts(std::span<const double> first, std::span<const double> second) {
  if (first.empty() || second.empty()) return std::nullopt;
  // Counted in a hash table (a sorted map cost a few hundred nanoseconds a row at millions of
  // rows), then laid out in the values' order.
  std::unordered_map<double, std::pair<std::int64_t, std::int64_t>> counts;
  counts.reserve(2 * kTiedDistinctMax);
  for (const double value : first) {
    if (std::isnan(value)) return std::nullopt;
    ++counts[value].first;
    if (counts.size() > kTiedDistinctMax) return std::nullopt;
  }
  for (const double value : second) {
    if (std::isnan(value)) return std::nullopt;
    ++counts[value].second;
    if (counts.size() > kTiedDistinctMax) return std::nullopt;
  }
  if (counts.size() < 2) return std::nullopt;
  std::vector<std::pair<double, std::pair<std::int64_t, std::int64_t>>> ordered(counts.begin(), counts.end());
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  TiedCounts out;
  for (const auto& [value, count] : ordered) {
    out.first.push_back(count.first);
    out.pooled.push_back(count.first + count.second);
  }
  return out;
}

double anderson_darling_split_pvalue(const TiedCounts& counts, double level, std::uint64_t seed) {
  const std::vector<std::int64_t>& own = counts.first;
  const std::vector<std::int64_t>& pooled = counts.pooled;
  std::int64_t first_size = 0;
  std::int64_t total = 0;
  for (std::size_t j = 0; j < pooled.size(); ++j) {
    first_size += own[j];
    total += pooled[j];
  }
  const double observed = midrank_statistic_of_counts(own, pooled);
  // A split reaching the observed statistic within rounding counts as reaching it.
  const double reach = observed - 1e-9 * std::max(1.0, std::fabs(observed));
  const auto splits = static_cast<std::int64_t>(std::max(1999.0, std::ceil(20.0 / std::max(level, 1e-6))));
  const auto stop_at = static_cast<std::int64_t>(std::ceil(level * static_cast<double>(splits + 1)));
  const auto confirm_after = static_cast<std::int64_t>(std::ceil(std::log(1e-3) / std::log1p(-std::min(level, 0.5))));
  std::mt19937_64 engine(seed);
  std::vector<std::int64_t> drawn(pooled.size());
  std::int64_t reached = 0;
  for (std::int64_t done = 0; done < splits; ++done) {
    std::int64_t left = total;
    std::int64_t left_first = first_size;
    for (std::size_t j = 0; j < pooled.size(); ++j) {
      drawn[j] = hypergeometric(engine, left, left_first, pooled[j]);
      left -= pooled[j];
      left_first -= drawn[j];
    }
    if (midrank_statistic_of_counts(drawn, pooled) >= reach) ++reached;
    // The p-value can no longer fall below the level: the splits left need not be drawn.
    if (reached + 1 >= stop_at) break;
    // None reaching it among the first splits: a p-value at the level or above shows that
    // less than once in a thousand, so a change far beyond chance is confirmed without them all.
    if (reached == 0 && done + 1 >= confirm_after) return 1.0 / static_cast<double>(done + 2);
  }
  return static_cast<double>(1 + reached) / static_cast<double>(1 + splits);
}

std::optional<double> anderson_darling_split_pvalue(std::span<const double> first, std::span<const double> second,
                                                    double level, std::uint64_t seed) {
  const std::optional<TiedCounts> counts = tied_counts(first, second);
  if (!counts) return std::nullopt;
  return anderson_darling_split_pvalue(*counts, level, seed);
}

}  // namespace pellar::core::metrics
