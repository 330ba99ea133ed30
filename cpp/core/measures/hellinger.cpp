#include "core/measures/hellinger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace pellar::core::measures {

namespace {

// A uniform draw from 0 .. bound-1 by rejection on the top values: a draw is rejected when it
// is at or above the largest multiple of `bound` that fits, which is always above
// 2^64 - 1 - bound, so the multiple is only worked out for the rare draws up there.
template <typename Engine>
std::uint64_t uniform_below(Engine& engine, std::uint64_t bound) {
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t draw = engine();
  if (draw >= kTop - bound) {
    const std::uint64_t limit = kTop - kTop % bound;
    while (draw >= limit) draw = engine();
  }
  return draw % bound;
}

// The 64-bit Mersenne Twister of std::mt19937_64 (the same seeding and the same outputs),
// generated a block of 312 outputs at a time by loops without branches, which the compiler
// turns into vector code: several times as fast as the library's engine here.
class BlockMt19937_64 {
 public:
  explicit BlockMt19937_64(std::uint64_t seed) {
    state_[0] = seed;
    for (std::size_t k = 1; k < kN; ++k) state_[k] = kInit * (state_[k - 1] ^ (state_[k - 1] >> 62)) + k;
  }

  [[gnu::always_inline]] std::uint64_t operator()() {
    if (next_ == kN) refill();
    return out_[next_++];
  }

 private:
  static constexpr std::size_t kN = 312;
  static constexpr std::size_t kM = 156;
  static constexpr std::uint64_t kInit = 6364136223846793005ULL;
  static constexpr std::uint64_t kA = 0xB5026F5AA96619E9ULL;
  static constexpr std::uint64_t kUpper = 0xFFFFFFFF80000000ULL;
  static constexpr std::uint64_t kLower = 0x7FFFFFFFULL;

  static std::uint64_t twist(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    const std::uint64_t x = (a & kUpper) | (b & kLower);
    return c ^ (x >> 1) ^ ((0 - (x & 1)) & kA);
  }

  void refill() {
    for (std::size_t k = 0; k < kN - kM; ++k) state_[k] = twist(state_[k], state_[k + 1], state_[k + kM]);
    for (std::size_t k = kN - kM; k < kN - 1; ++k) state_[k] = twist(state_[k], state_[k + 1], state_[k + kM - kN]);
    state_[kN - 1] = twist(state_[kN - 1], state_[0], state_[kM - 1]);
    for (std::size_t k = 0; k < kN; ++k) {
      std::uint64_t x = state_[k];
      x ^= (x >> 29) & 0x5555555555555555ULL;
      x ^= (x << 17) & 0x71D67FFFEDA60000ULL;
      x ^= (x << 37) & 0xFFF7EEE000000000ULL;
      x ^= x >> 43;
      out_[k] = x;
    }
    next_ = 0;
  }

  std::uint64_t state_[kN];
  std::uint64_t out_[kN];
  std::size_t next_ = kN;
};

// The draws j = t + uniform_below(engine, length - t) of one partial shuffle, t = 0, 1, ...,
// with each remainder taken by Barrett reduction from the bound's reciprocal floor((2^64-1) /
// bound): one product and two conditional subtractions in place of a division. The
// reciprocals of a thread's last length are kept, since the shuffles of one tree's nodes all
// run over the whole target.
class ShuffleSteps {
 public:
  ShuffleSteps(std::uint64_t length, std::uint64_t moved) : length_(length) {
    thread_local std::vector<std::uint64_t> reciprocals;
    thread_local std::uint64_t reciprocals_length = 0;
    if (reciprocals_length != length) {
      reciprocals.clear();
      reciprocals_length = length;
    }
    for (std::uint64_t t = reciprocals.size(); t < moved; ++t) reciprocals.push_back(kTop / (length - t));
    reciprocals_ = reciprocals.data();
  }

  [[gnu::always_inline]] std::uint64_t next(BlockMt19937_64& engine, std::uint64_t t) const {
    const std::uint64_t bound = length_ - t;
    std::uint64_t draw = engine();
    if (draw >= kTop - bound) {
      const std::uint64_t limit = kTop - kTop % bound;
      while (draw >= limit) draw = engine();
    }
    const auto quotient = static_cast<std::uint64_t>((static_cast<unsigned __int128>(draw) * reciprocals_[t]) >> 64);
    // The quotient is short by at most two: two subtractions without branches, which would
    // be mispredicted half of the time.
    std::uint64_t remainder = draw - quotient * bound;
    remainder -= remainder >= bound ? bound : 0;
    remainder -= remainder >= bound ? bound : 0;
    return t + remainder;
  }

 private:
  static constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t length_;
  const std::uint64_t* reciprocals_;
};

// The partial shuffle of `SubsetDraws` run over the category codes themselves (arranged in
// the order of its persistent permutation): each subset's category counts go to `visit`,
// which answers whether to go on. Codes of a small type keep the arrangement in cache.
template <typename Code, typename Visit>
void draw_subset_counts(std::span<const std::int64_t> codes, std::int64_t categories, std::int64_t size,
                        std::int64_t num_samples, std::uint64_t seed, Visit&& visit) {
  const auto length = static_cast<std::int64_t>(codes.size());
  if (size < 0 || size > length) throw std::invalid_argument("a subset cannot be larger than its parent");
  const std::vector<std::int64_t> parent = category_counts(codes, categories);
  std::vector<Code> arranged(codes.begin(), codes.end());
  const bool chosen = size <= length - size;
  const auto moved = static_cast<std::uint64_t>(chosen ? size : length - size);
  const ShuffleSteps steps(static_cast<std::uint64_t>(length), num_samples > 0 ? moved : 0);
  BlockMt19937_64 engine(seed);
  std::vector<std::int64_t> subset(static_cast<std::size_t>(categories));
  for (std::int64_t drawn = 0; drawn < num_samples; ++drawn) {
    if (chosen) {
      std::fill(subset.begin(), subset.end(), 0);
    } else {
      subset = parent;
    }
    const std::int64_t step = chosen ? 1 : -1;
    for (std::uint64_t t = 0; t < moved; ++t) {
      const std::uint64_t j = steps.next(engine, t);
      const Code code = arranged[j];
      arranged[j] = arranged[t];
      arranged[t] = code;
      subset[static_cast<std::size_t>(code)] += step;
    }
    if (!visit(parent, subset)) return;
  }
}

template <typename Visit>
void for_each_subset(std::span<const std::int64_t> codes, std::int64_t categories, std::int64_t size,
                     std::int64_t num_samples, std::uint64_t seed, Visit&& visit) {
  if (categories <= 256) {
    draw_subset_counts<std::uint8_t>(codes, categories, size, num_samples, seed, visit);
  } else {
    draw_subset_counts<std::int64_t>(codes, categories, size, num_samples, seed, visit);
  }
}

}  // namespace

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

std::uint64_t SubsetDraws::below(std::uint64_t bound) { return uniform_below(engine_, bound); }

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
  std::vector<double> null;
  null.reserve(static_cast<std::size_t>(std::max<std::int64_t>(num_samples, 0)));
  for_each_subset(codes, categories, size, num_samples, seed, [&](const auto& parent, const auto& subset) {
    null.push_back(hellinger_from_counts(parent, length, subset, size));
    return true;
  });
  return null;
}

double NullCount::share() const {
  if (of <= 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(at_least) / static_cast<double>(of);
}

NullCount hellinger_null_count(std::span<const std::int64_t> codes, std::int64_t categories, std::int64_t size,
                               std::int64_t num_samples, std::uint64_t seed, double distance,
                               std::optional<NullDecision> decision) {
  const auto length = static_cast<std::int64_t>(codes.size());
  NullCount count;
  count.of = std::max<std::int64_t>(num_samples, 0);
  for_each_subset(codes, categories, size, num_samples, seed, [&](const auto& parent, const auto& subset) {
    if (hellinger_from_counts(parent, length, subset, size) >= distance) ++count.at_least;
    ++count.drawn;
    if (!decision) return true;
    if (count.at_least > decision->decided_above) return false;
    return decision->exact_below || count.at_least + (num_samples - count.drawn) > decision->decided_above;
  });
  return count;
}

double share_at_least(std::span<const double> null, double distance) {
  if (null.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto at_least = std::count_if(null.begin(), null.end(), [&](double entry) { return entry >= distance; });
  return static_cast<double>(at_least) / static_cast<double>(null.size());
}

}  // namespace pellar::core::measures
