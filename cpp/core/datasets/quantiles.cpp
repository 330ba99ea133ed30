#include "core/datasets/quantiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace pellar::core::datasets {

double quantile_of_sorted(std::span<const double> sorted, double q) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  if (std::isnan(sorted.back())) return std::numeric_limits<double>::quiet_NaN();
  return interpolated_quantile(sorted.size(), q, [sorted](std::size_t i) { return sorted[i]; });
}

double percentile_of_sorted(std::span<const double> sorted, double p) { return quantile_of_sorted(sorted, p / 100.0); }

namespace {

// Places the order statistics at `wanted` (sorted, unique, within `values`) where a sort
// would put them, dividing the range at the middle wanted index each time.
void select_order_statistics(std::vector<double>& values, std::span<const std::size_t> wanted, std::size_t begin,
                             std::size_t end) {
  if (wanted.empty() || begin >= end) return;
  const std::size_t middle = wanted.size() / 2;
  const std::size_t index = wanted[middle];
  std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(begin),
                   values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.begin() + static_cast<std::ptrdiff_t>(end));
  select_order_statistics(values, wanted.first(middle), begin, index);
  select_order_statistics(values, wanted.subspan(middle + 1), index + 1, end);
}

// The order statistics at `wanted` of a long run of values without NaN, in one pass: a
// regular sample brackets each wanted rank, the values inside each bracket are gathered and
// ordered alone. Answers the statistics by position, or nothing when a bracket missed its
// rank or a statistic is zero (whose sign a full selection decides), or when a value is
// NaN (`has_nan` then set).
std::optional<std::vector<double>> bracketed_order_statistics(std::span<const double> values,
                                                              std::span<const std::size_t> wanted, bool& has_nan) {
  constexpr std::size_t kSample = 8192;
  constexpr std::size_t kMargin = 230;  // five standard deviations of a sample rank at most
  const std::size_t n = values.size();
  std::vector<double> sample(kSample);
  for (std::size_t i = 0; i < kSample; ++i) sample[i] = values[i * (n / kSample)];
  std::sort(sample.begin(), sample.end());
  struct Bracket {
    double low;
    double high;
    std::size_t first_wanted;
    std::size_t last_wanted;
    std::size_t below = 0;
    std::vector<double> inside;
  };
  std::vector<Bracket> brackets;
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    const std::size_t at = std::min(kSample - 1, wanted[w] * kSample / n);
    const double low = sample[at >= kMargin ? at - kMargin : 0];
    const double high = sample[std::min(kSample - 1, at + kMargin)];
    if (!brackets.empty() && low <= brackets.back().high) {
      brackets.back().high = std::max(brackets.back().high, high);
      brackets.back().last_wanted = w;
    } else {
      brackets.push_back({low, high, w, w, 0, {}});
    }
  }
  // The brackets are ordered and apart, so they cut the line into regions: below the first,
  // inside it, between it and the next, and so on. A value's region is the number of bracket
  // edges it has passed (two comparisons a bracket, no branch); each region counts its
  // values and a bracket's region keeps them.
  std::vector<std::size_t> region_counts(2 * brackets.size() + 1, 0);
  std::size_t missing = 0;
  for (double value : values) {
    missing += std::isnan(value) ? 1 : 0;
    std::size_t region = 0;
    for (const Bracket& bracket : brackets) {
      region += static_cast<std::size_t>(value >= bracket.low) + static_cast<std::size_t>(value > bracket.high);
    }
    ++region_counts[region];
    if ((region & 1U) != 0) brackets[region / 2].inside.push_back(value);
  }
  if (missing > 0) {
    has_nan = true;
    return std::nullopt;
  }
  std::size_t below = 0;
  for (std::size_t b = 0; b < brackets.size(); ++b) {
    below += region_counts[2 * b];
    brackets[b].below = below;
    below += region_counts[2 * b + 1];
  }
  std::vector<double> statistics(wanted.size());
  for (Bracket& bracket : brackets) {
    const std::size_t before = bracket.below;
    const std::size_t first = wanted[bracket.first_wanted];
    const std::size_t last = wanted[bracket.last_wanted];
    if (first < before || last >= before + bracket.inside.size()) return std::nullopt;
    std::vector<std::size_t> inside_wanted;
    for (std::size_t w = bracket.first_wanted; w <= bracket.last_wanted; ++w)
      inside_wanted.push_back(wanted[w] - before);
    select_order_statistics(bracket.inside, inside_wanted, 0, bracket.inside.size());
    for (std::size_t w = bracket.first_wanted; w <= bracket.last_wanted; ++w) {
      statistics[w] = bracket.inside[wanted[w] - before];
      if (statistics[w] == 0.0) return std::nullopt;
    }
  }
  return statistics;
}

}  // namespace

std::vector<std::size_t> quantile_positions(std::size_t count, std::span<const double> fractions) {
  const double last = static_cast<double>(count) - 1.0;
  std::vector<std::size_t> wanted;
  for (double fraction : fractions) {
    const double virtual_index = last * fraction;
    if (virtual_index >= last) {
      wanted.push_back(count - 1);
    } else if (virtual_index < 0) {
      wanted.push_back(0);
    } else {
      const auto previous = static_cast<std::size_t>(std::floor(virtual_index));
      wanted.push_back(previous);
      wanted.push_back(previous + 1);
    }
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  return wanted;
}

std::vector<double> quantiles_of(std::span<const double> values, std::span<const double> fractions) {
  std::vector<double> result(fractions.size(), std::numeric_limits<double>::quiet_NaN());
  if (values.empty()) return result;
  const std::vector<std::size_t> wanted = quantile_positions(values.size(), fractions);
  if (values.size() >= (std::size_t{1} << 16) && wanted.size() <= 16) {
    bool has_nan = false;
    const std::optional<std::vector<double>> statistics = bracketed_order_statistics(values, wanted, has_nan);
    if (has_nan) return result;
    if (statistics) {
      // Only the wanted positions are read.
      const auto at = [&](std::size_t i) {
        return (
            *statistics)[static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), i) - wanted.begin())];
      };
      for (std::size_t i = 0; i < fractions.size(); ++i)
        result[i] = interpolated_quantile(values.size(), fractions[i], at);
      return result;
    }
  }
  for (double value : values) {
    if (std::isnan(value)) return result;
  }
  std::vector<double> work(values.begin(), values.end());
  select_order_statistics(work, wanted, 0, work.size());
  // Only the selected positions are read; quantile_of_sorted reads exactly those.
  for (std::size_t i = 0; i < fractions.size(); ++i) result[i] = quantile_of_sorted(work, fractions[i]);
  return result;
}

}  // namespace pellar::core::datasets
