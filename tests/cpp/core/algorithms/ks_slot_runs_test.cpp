#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "core/algorithms/eda_sweep.hpp"
#include "core/algorithms/ks_sweep.hpp"

namespace pellar::core::algorithms {
namespace {

// A part told as counts per slot gives, walked run by run, the very statistic of walking
// every slot: on the lattice (a whole of at most 10000 values) and in doubles (larger), with
// the whole's distribution function given or not, over parts of every shape.
TEST(KsSlotRuns, RunByRunIsTheStatisticOfTheWholeWalk) {
  std::mt19937_64 engine(5);
  struct Case {
    std::int64_t distinct;  // the whole's distinct values
    std::int64_t per_value;
    std::size_t slots;  // the part's slots (distinct ranks it may hold)
    int shape;          // 0 spread, 1 clustered low, 2 a few rows, 3 mostly empty slots
  };
  const Case cases[] = {{40, 3, 30, 0},      {500, 2, 400, 0},    {3000, 3, 2500, 1},  {3000, 3, 2500, 2},
                        {20000, 5, 1500, 0}, {20000, 5, 1500, 1}, {20000, 5, 1500, 2}, {20000, 5, 1800, 3},
                        {9000, 1, 5000, 3},  {100000, 1, 128, 0}, {100000, 1, 129, 1}, {60000, 2, 4000, 2}};
  for (const Case& c : cases) {
    std::vector<std::int64_t> at_or_below(static_cast<std::size_t>(c.distinct));
    std::int64_t running = 0;
    for (auto& value : at_or_below) value = running += c.per_value;
    const std::int64_t n = running;
    const std::vector<double> cdf = eda_whole_cdf(at_or_below, n);
    // The slots' ranks: distinct, ascending.
    std::vector<std::int64_t> ranks;
    const double keep = static_cast<double>(c.slots) / static_cast<double>(c.distinct);
    for (std::int64_t r = 0; r < c.distinct && ranks.size() < c.slots; ++r) {
      if (std::uniform_real_distribution<double>(0, 1)(engine) < keep * 1.05) ranks.push_back(r);
    }
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<std::int64_t> counts(ranks.size(), 0);
      for (std::size_t s = 0; s < ranks.size(); ++s) {
        const double u = std::uniform_real_distribution<double>(0, 1)(engine);
        const double where = static_cast<double>(s) / static_cast<double>(ranks.size());
        switch (c.shape) {
          case 0:
            counts[s] = static_cast<std::int64_t>(u * 3);
            break;
          case 1:
            counts[s] = u < (where < 0.3 ? 0.9 : 0.1) ? 1 + (trial % 2) : 0;
            break;
          case 2:
            counts[s] = u < 0.01 ? 1 : 0;
            break;
          default:
            counts[s] = u < 0.2 ? 2 : 0;
            break;
        }
      }
      std::int64_t k = 0;
      for (const std::int64_t count : counts) k += count;
      if (k == 0) counts[0] = k = 1;
      for (const bool with_cdf : {false, true}) {
        const std::span<const double> given = with_cdf ? std::span<const double>(cdf) : std::span<const double>();
        WholeKsWalk every(at_or_below, n, k, given);
        for (std::size_t s = 0; s < ranks.size(); ++s) every.add(ranks[s], counts[s]);
        WholeKsWalk runs(at_or_below, n, k, given);
        const double statistic = runs.statistic_of_slots(
            ranks.size(), [&](std::size_t s) { return ranks[s]; }, [&](std::size_t s) { return counts[s]; });
        EXPECT_EQ(statistic, every.result().statistic) << c.distinct << " " << c.slots << " " << c.shape;
      }
    }
  }
}

TEST(KsSlotRuns, AnEmptyWholeOrPartIsNaN) {
  const std::vector<std::int64_t> at_or_below = {1, 2, 3};
  WholeKsWalk empty_part(at_or_below, 3, 0);
  EXPECT_TRUE(std::isnan(empty_part.statistic_of_slots(
      3, [](std::size_t s) { return static_cast<std::int64_t>(s); }, [](std::size_t) { return std::int64_t{0}; })));
}

}  // namespace
}  // namespace pellar::core::algorithms
