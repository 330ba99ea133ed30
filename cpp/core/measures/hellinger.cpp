#include "core/measures/hellinger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace pellar::core::measures {

double hellinger_from_counts(std::span<const std::int64_t> counts1, std::int64_t n1,
                             std::span<const std::int64_t> counts2, std::int64_t n2) {
  static const double kSqrt2 = std::sqrt(2.0);
  const std::size_t members = std::max(counts1.size(), counts2.size());
  double sum = 0.0;
  for (std::size_t m = 0; m < members; ++m) {
    const std::int64_t c1 = m < counts1.size() ? counts1[m] : 0;
    const std::int64_t c2 = m < counts2.size() ? counts2[m] : 0;
    if (c1 == 0 && c2 == 0) continue;
    if (n1 == 0 || n2 == 0) throw std::domain_error("division by zero");
    const double p = static_cast<double>(c1) / static_cast<double>(n1);
    const double q = static_cast<double>(c2) / static_cast<double>(n2);
    const double d = std::sqrt(p) - std::sqrt(q);
    sum += d * d;
  }
  return std::sqrt(sum) / kSqrt2;
}

std::vector<std::int64_t> category_counts(std::span<const std::int64_t> codes, std::int64_t categories) {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(categories), 0);
  for (const std::int64_t code : codes) ++counts[static_cast<std::size_t>(code)];
  return counts;
}

SubsetDraws::SubsetDraws(std::int64_t size, std::int64_t length, std::uint64_t seed)
    : permutation_(static_cast<std::size_t>(length)), engine_(seed) {
  if (size < 0 || size > length) throw std::invalid_argument("a subset cannot be larger than its parent");
  std::iota(permutation_.begin(), permutation_.end(), std::int64_t{0});
  chosen_ = size <= length - size;
  moved_ = chosen_ ? size : length - size;
}

std::uint64_t SubsetDraws::below(std::uint64_t bound) {
  // Rejection sampling on the top bits: uniform and independent of the library's distributions.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
  std::uint64_t draw = engine_();
  while (draw >= limit) draw = engine_();
  return draw % bound;
}

void SubsetDraws::next() {
  const auto length = static_cast<std::uint64_t>(permutation_.size());
  for (std::uint64_t t = 0; t < static_cast<std::uint64_t>(moved_); ++t) {
    const std::uint64_t j = t + below(length - t);
    std::swap(permutation_[t], permutation_[j]);
  }
}

std::vector<std::uint8_t> SubsetDraws::next_mask() {
  next();
  std::vector<std::uint8_t> mask(permutation_.size(), chosen_ ? 0 : 1);
  for (const std::int64_t position : moved()) mask[static_cast<std::size_t>(position)] = chosen_ ? 1 : 0;
  return mask;
}

std::vector<double> hellinger_null(std::span<const std::int64_t> codes, std::int64_t categories, std::int64_t size,
                                   std::int64_t num_samples, std::uint64_t seed) {
  const auto length = static_cast<std::int64_t>(codes.size());
  const std::vector<std::int64_t> parent = category_counts(codes, categories);
  SubsetDraws draws(size, length, seed);
  std::vector<double> null(static_cast<std::size_t>(std::max<std::int64_t>(num_samples, 0)));
  std::vector<std::int64_t> subset(static_cast<std::size_t>(categories));
  for (double& entry : null) {
    draws.next();
    if (draws.chosen()) {
      std::fill(subset.begin(), subset.end(), 0);
      for (const std::int64_t position : draws.moved()) ++subset[static_cast<std::size_t>(codes[static_cast<std::size_t>(position)])];
    } else {
      subset = parent;
      for (const std::int64_t position : draws.moved()) --subset[static_cast<std::size_t>(codes[static_cast<std::size_t>(position)])];
    }
    entry = hellinger_from_counts(parent, length, subset, size);
  }
  return null;
}

double share_at_least(std::span<const double> null, double distance) {
  if (null.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto at_least = std::count_if(null.begin(), null.end(), [&](double entry) { return entry >= distance; });
  return static_cast<double>(at_least) / static_cast<double>(null.size());
}

}  // namespace pellar::core::measures
