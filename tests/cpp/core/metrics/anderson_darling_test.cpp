/*
 * Checks the two-sample Anderson-Darling test from small worked samples up to a million values. A
 * call ranks both samples and returns a normalised statistic, the raw midrank statistic and a
 * significance. The small cases are held to reference numbers, and the large ones to a second
 * computation that works from counts. The significance is tested on its own too, both inside the
 * range of its table and beyond it. Since large inputs are split among threads, the last
 * comparisons ask for identical bits, not for closeness.
 */
#include "core/metrics/anderson_darling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace pellar::core::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two samples with the statistic and significance expected of them.
struct Worked {
  const char* name;
  std::vector<double> first;
  std::vector<double> second;
  double statistic;
  double significance;
};

// Values of scipy.stats.anderson_ksamp(..., variant="midrank") on the same samples.
TEST(AndersonDarling, MatchesTheReferenceOnSmallSamplesWithAndWithoutTies) {
  const std::vector<Worked> cases{
      {"overlapping pairs", {1.0, 2.0}, {2.0, 3.0}, 0.530330085889903, 0.20041903159316168},
      {"one value apart", {1.0, 2.0, 3.0}, {4.0}, 1.3636363636363114, 0.08902970028514401},
      {"no ties", {0.5, 1.5, 2.5, 3.5, 4.5}, {3.0, 4.0, 5.0, 6.0, 7.0, 8.0}, 2.775427519897597, 0.023852883952699043},
      {"ties across samples", {1, 1, 2, 2, 2, 3}, {2, 3, 3, 3, 4}, 3.705539457675029, 0.010421178517850451},
      {"infinities", {-kInf, 0.0, 1.0}, {1.0, 2.0, kInf}, 2.0555145193906332, 0.04626798037503218},
  };
  for (const Worked& item : cases) {
    SCOPED_TRACE(item.name);
    const AndersonDarlingResult result = anderson_darling_two_sample(item.first, item.second);
    // The tolerance is relative to the expected value; fabs keeps it positive should a case with a
    // negative statistic be added.
    EXPECT_NEAR(result.statistic, item.statistic, 1e-12 * std::fabs(item.statistic));
    EXPECT_NEAR(result.significance, item.significance, 1e-12 * item.significance);
  }
}

// An empty side or a single distinct value gives 1.0, and fewer than four observations give NaN.
// The single value is decided first: 5, 5 against 5 has only three observations and still gives
// 1.0. The zeros of both signs count as one value.
TEST(AndersonDarling, InputsTheTestCannotRankGiveTheirConventionalValues) {
  struct Edge {
    const char* name;
    std::vector<double> first;
    std::vector<double> second;
    double significance;  // NaN: no answer
  };
  const std::vector<Edge> cases{
      {"empty first", {}, {1.0, 2.0}, 1.0},
      {"empty second", {3.0, 4.0}, {}, 1.0},
      {"both empty", {}, {}, 1.0},
      {"one distinct value", {5.0, 5.0}, {5.0}, 1.0},
      {"one distinct value, many", std::vector<double>(300'000, -0.0), std::vector<double>(7, 0.0), 1.0},
      {"two observations", {1.0}, {2.0}, kNaN},
      {"three observations", {1.0, 1.0}, {2.0}, kNaN},
      {"a NaN", {1.0, kNaN, 3.0}, {2.0, 4.0}, kNaN},
  };
  for (const Edge& item : cases) {
    SCOPED_TRACE(item.name);
    const double significance = anderson_darling_two_sample(item.first, item.second).significance;
    // NaN is unequal to itself, so an expected NaN needs a branch of its own.
    if (std::isnan(item.significance)) {
      EXPECT_TRUE(std::isnan(significance)) << significance;
    } else {
      EXPECT_EQ(significance, item.significance);
    }
  }
}

TEST(AndersonDarling, SignificanceFollowsTheTableAndIsCapped) {
  // The two lists are paired by index: the significance falls as the critical value rises, so 0.25
  // belongs to 0.325 and 0.001 to 6.546.
  const std::vector<double> levels{0.25, 0.1, 0.05, 0.025, 0.01, 0.005, 0.001};
  const std::vector<double> expected{0.325, 1.226, 1.961, 2.718, 3.752, 4.592, 6.546};
  const auto critical = anderson_darling_critical_values();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_NEAR(critical[i], expected[i], 1e-12);
    // A least-squares curve passes near, not through, the tabled points.
    EXPECT_NEAR(std::log(anderson_darling_significance(critical[i])), std::log(levels[i]), 0.1);
  }
  // Below the first critical value the answer stays at 0.25, and above the last at 0.001, with no
  // extrapolation either way.
  EXPECT_EQ(anderson_darling_significance(0.3), 0.25);
  EXPECT_EQ(anderson_darling_significance(-5.0), 0.25);
  EXPECT_EQ(anderson_darling_significance(6.6), 0.001);
  EXPECT_EQ(anderson_darling_significance(kInf), 0.001);
  // Between the caps the curve must fall strictly. The loop ends early enough that the statistic
  // plus 0.01 is still under 6.546, where the floor would make neighbours equal.
  for (double statistic = 0.33; statistic < 6.5; statistic += 0.01) {
    EXPECT_GT(anderson_darling_significance(statistic), anderson_darling_significance(statistic + 0.01));
  }
}

TEST(AndersonDarling, BeyondTheTableTheSignificanceIsTheLimitDistributionsTail) {
  // The last critical value itself still belongs to the table; the tail function answers only
  // above it.
  const auto critical = anderson_darling_critical_values();
  // Within the table the tabled significance stands.
  for (double statistic : {-1.0, 0.0, 2.0, critical[6]}) {
    EXPECT_FALSE(anderson_darling_significance_beyond_table(statistic).has_value()) << statistic;
  }
  EXPECT_FALSE(anderson_darling_significance_beyond_table(kNaN).has_value());
  // Just beyond the last critical value the tail is that value's level: the limit
  // distribution gives the table's 0.001 to within 3%.
  const std::optional<double> at_floor = anderson_darling_significance_beyond_table(std::nextafter(critical[6], kInf));
  ASSERT_TRUE(at_floor.has_value());
  EXPECT_NEAR(*at_floor, 0.001, 0.00003);
  // Then it falls on, below the floor the table caps it at, and never below zero.
  double previous = *at_floor;
  // Each tail is compared with the one before, beginning with the value just past the table.
  for (double statistic = 6.6; statistic < 40.0; statistic += 0.1) {
    const double tail = anderson_darling_significance_beyond_table(statistic).value();
    EXPECT_LE(tail, previous) << statistic;
    // Near the smallest numbers a double can hold, two neighbouring tails may round to the same
    // value, so a strict fall is asked only above 1e-300.
    if (previous > 1e-300) {
      EXPECT_LT(tail, previous) << statistic;
    }
    EXPECT_GE(tail, 0.0);
    previous = tail;
  }
  // The level of a scan of 500 features, 1e-4, lies between these two statistics' tails.
  EXPECT_GT(anderson_darling_significance_beyond_table(9.0).value(), 1e-4);
  EXPECT_LT(anderson_darling_significance_beyond_table(10.0).value(), 1e-4);
  EXPECT_EQ(anderson_darling_significance_beyond_table(kInf).value(), 0.0);
}

// A small deterministic generator: the same samples on every machine.
std::vector<double> pattern(std::size_t count, std::uint64_t seed, std::uint64_t values) {
  // A linear congruential generator whose unsigned arithmetic wraps at 64 bits by definition. The
  // low bits of such a state repeat quickly, so the shift drops 33 of them. Results are whole
  // numbers from 0 to values - 1, and values must not be zero.
  std::vector<double> out(count);
  std::uint64_t state = seed;
  for (double& value : out) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    value = static_cast<double>((state >> 33) % values);
  }
  return out;
}

// The midrank statistic from the counts of each value, without sorting anything.
double statistic_from_counts(const std::vector<double>& first, const std::vector<double>& second, std::size_t values) {
  // The sample values are used as indexes here, so each must be a whole number from 0 to values -
  // 1.
  std::vector<double> count1(values, 0.0);
  std::vector<double> count2(values, 0.0);
  for (double value : first) count1[static_cast<std::size_t>(value)] += 1;
  for (double value : second) count2[static_cast<std::size_t>(value)] += 1;
  const double n1 = static_cast<double>(first.size());
  const double n2 = static_cast<double>(second.size());
  const double total = n1 + n2;
  double below1 = 0;
  double below2 = 0;
  double sum = 0;
  for (std::size_t v = 0; v < values; ++v) {
    const double tied = count1[v] + count2[v];
    // A value in neither sample must be skipped: before the first value present, midrank and
    // denominator are both zero, and 0 / 0 would turn the whole sum into NaN.
    if (tied == 0) continue;
    // Ties count half. For samples 0, 1 and 1, 2 at the value 1: one value lies below and two are
    // tied, so midrank is 1 + 2 / 2 = 2, m1 is 1.5, m2 is 0.5 and the denominator is 2 * 2 - 4 * 2
    // / 4 = 2.
    const double midrank = below1 + below2 + tied / 2;
    const double m1 = below1 + count1[v] / 2;
    const double m2 = below2 + count2[v] / 2;
    const double denominator = midrank * (total - midrank) - total * tied / 4;
    // Squares how far the sample's own midrank is from its share of the pooled one. In the example
    // above this adds 2 / 4 * (4 * 1.5 - 2 * 2)^2 / 2 / 2 = 0.5.
    sum += tied / total * ((total * m1 - midrank * n1) * (total * m1 - midrank * n1)) / denominator / n1;
    sum += tied / total * ((total * m2 - midrank * n2) * (total * m2 - midrank * n2)) / denominator / n2;
    // Raised only after use, so that during a step they count the strictly smaller values.
    below1 += count1[v];
    below2 += count2[v];
  }
  return sum * (total - 1) / total;
}

TEST(AndersonDarling, LargeSamplesSortedOnSeveralThreadsRankAsTheirCountsSay) {
  // Large enough for the blocked sort and its merges, with an odd number of blocks' worth.
  for (const auto& [n1, n2] : {std::pair<std::size_t, std::size_t>{700'001, 300'000}, {5, 450'000}}) {
    SCOPED_TRACE(n1);
    // Values run from 0 to 39 here and from 0 to 40 in the second sample, hence the 41 counts
    // below.
    const std::vector<double> first = pattern(n1, 3, 40);
    std::vector<double> second = pattern(n2, 8, 41);
    // The copy shows that the test leaves the caller's sample in its order although it has to sort
    // the values.
    const std::vector<double> kept = second;
    const AndersonDarlingResult result = anderson_darling_two_sample(first, second);
    EXPECT_EQ(second, kept);
    EXPECT_NEAR(result.midrank, statistic_from_counts(first, second, 41), 1e-10 * result.midrank);
    // The same values in reverse order rank the same, so even the last bit must agree.
    const AndersonDarlingResult reversed = anderson_darling_two_sample(
        std::vector<double>(first.rbegin(), first.rend()), std::vector<double>(second.rbegin(), second.rend()));
    EXPECT_EQ(reversed.midrank, result.midrank);
    EXPECT_EQ(reversed.significance, result.significance);
  }
}

#if defined(__linux__)
TEST(AndersonDarling, TheStatisticIsTheSameToTheBitOnAnyNumberOfThreads) {
  // The work is cut by the threads the caller may run on; each count from 1 to 6 (as many as
  // this machine lets) cuts the buckets elsewhere, and must give the same bits.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  // The allowed CPUs may have gaps in their numbers, so they are collected first and the rounds
  // take the first few of that list.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  const std::vector<double> first = pattern(700'001, 3, 40);
  const std::vector<double> second = pattern(300'000, 8, 41);
  // Filled by the round on one CPU; the later rounds are compared with it.
  std::optional<AndersonDarlingResult> alone;
  for (std::size_t count = 1; count <= std::min<std::size_t>(6, cpus.size()); ++count) {
    SCOPED_TRACE(count);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t k = 0; k < count; ++k) CPU_SET(cpus[k], &some);
    // Zero means the calling thread, and threads it starts afterwards inherit the mask.
    ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
    const AndersonDarlingResult result = anderson_darling_two_sample(first, second);
    const AndersonDarlingResult reversed = anderson_darling_two_sample(
        std::vector<double>(first.rbegin(), first.rend()), std::vector<double>(second.rbegin(), second.rend()));
    // The full mask is put back before any result is compared, so that the rest of the program is
    // not left on a few CPUs.
    ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
    if (!alone) alone = result;
    EXPECT_EQ(result.midrank, alone->midrank);
    EXPECT_EQ(reversed.midrank, alone->midrank);
    EXPECT_EQ(result.significance, alone->significance);
  }
}
#endif

TEST(AndersonDarling, HoldsNanFindsANanAnywhere) {
  std::vector<double> values(1000, 1.0);
  EXPECT_FALSE(holds_nan(values));
  // The last of the 1000 places, which a search in blocks could miss.
  values[999] = kNaN;
  EXPECT_TRUE(holds_nan(values));
  // Infinities of both signs are not NaN, although their sum is, so a check that merely adds up
  // the values would fail here.
  EXPECT_FALSE(holds_nan(std::vector<double>{kInf, -kInf}));
}

}  // namespace
}  // namespace pellar::core::metrics
