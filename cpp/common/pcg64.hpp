#pragma once

#include <cstdint>
#include <vector>

namespace pellar::common {

// A seeded generator that gives the same numbers on every platform: PCG64 (a 128-bit
// linear congruential state with the XSL-RR output), and draws written out by hand rather
// than taken from <random>, whose distributions differ between standard libraries.
class Pcg64 {
 public:
  /// A generator whose state and stream are derived from `seed`.
  explicit Pcg64(std::uint64_t seed);

  /// The next 64 random bits.
  std::uint64_t next_u64();
  /// A double uniform on [0, 1) with 53 random bits.
  double uniform();
  /// An integer uniform on [0, bound) (bound > 0), without modulo bias.
  std::uint64_t below(std::uint64_t bound);
  /// An approximately standard normal value: the sum of twelve uniforms minus six, which
  /// uses only additions and so rounds alike everywhere.
  double normal();
  /// `count` distinct positions of 0..population-1 in the order drawn (a partial
  /// Fisher-Yates shuffle); count must not exceed population.
  std::vector<std::int64_t> sample_positions(std::int64_t population, std::int64_t count);

 private:
  unsigned __int128 state_ = 0;
  unsigned __int128 increment_ = 0;
};

}  // namespace pellar::common
