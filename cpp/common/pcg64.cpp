/*
 * Expands one 64-bit seed into a 128-bit state and an odd increment, then derives every kind of
 * draw from next_u64, which alone advances the state after construction. Because the draws share
 * that state, the order and number of calls decide which values come out. below may use up several
 * outputs for one result, and normal uses twelve.
 */
#include "common/pcg64.hpp"

#include <numeric>

#include "common/errors.hpp"

namespace pellar::common {
namespace {

constexpr unsigned __int128 kMultiplier =
    (static_cast<unsigned __int128>(2549297995355413924ULL) << 64) | 4865540595714422341ULL;

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

Pcg64::Pcg64(std::uint64_t seed) {
  std::uint64_t mix = seed;
  const std::uint64_t s_high = splitmix64(mix);
  const std::uint64_t s_low = splitmix64(mix);
  const std::uint64_t i_high = splitmix64(mix);
  const std::uint64_t i_low = splitmix64(mix);
  // An odd increment is what lets a generator of this kind run through all 2^128 states before it
  // repeats.
  increment_ = ((static_cast<unsigned __int128>(i_high) << 64) | i_low) | 1U;
  const unsigned __int128 initial = (static_cast<unsigned __int128>(s_high) << 64) | s_low;
  // The reference seeding: one step, add the initial state, one more step.
  state_ = 0;
  next_u64();
  state_ += initial;
  next_u64();
}

std::uint64_t Pcg64::next_u64() {
  state_ = state_ * kMultiplier + increment_;
  const auto high = static_cast<std::uint64_t>(state_ >> 64);
  const auto low = static_cast<std::uint64_t>(state_);
  const std::uint64_t folded = high ^ low;
  const unsigned rotation = static_cast<unsigned>(state_ >> 122);
  // The mask matters when rotation is 0: a shift by 64 would be undefined, while 64 & 63 is 0.
  return (folded >> rotation) | (folded << ((64U - rotation) & 63U));
}

double Pcg64::uniform() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

std::uint64_t Pcg64::below(std::uint64_t bound) {
  if (bound == 0) throw InvalidArgument("A bounded draw needs a positive bound.");
  // Rejects the top sliver of the 64-bit range that would favour small values.
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    const std::uint64_t value = next_u64();
    // The threshold equals 2^64 mod bound: for 10 it is 6, so 0 to 5 are drawn again and the
    // values left divide evenly among the ten remainders.
    if (value >= threshold) return value % bound;
  }
}

double Pcg64::normal() {
  double sum = 0.0;
  for (int i = 0; i < 12; ++i) sum += uniform();
  return sum - 6.0;
}

std::vector<std::int64_t> Pcg64::sample_positions(std::int64_t population, std::int64_t count) {
  if (count < 0 || count > population) {
    throw InvalidArgument("Cannot take a larger sample than population when replace is False");
  }
  std::vector<std::int64_t> pool(static_cast<std::size_t>(population));
  std::iota(pool.begin(), pool.end(), std::int64_t{0});
  for (std::int64_t i = 0; i < count; ++i) {
    // Slots before i are already chosen, so the pick comes from i to population - 1; as i < count
    // <= population, below never gets 0 here.
    const auto pick = i + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(population - i)));
    std::swap(pool[static_cast<std::size_t>(i)], pool[static_cast<std::size_t>(pick)]);
  }
  pool.resize(static_cast<std::size_t>(count));
  return pool;
}

}  // namespace pellar::common
