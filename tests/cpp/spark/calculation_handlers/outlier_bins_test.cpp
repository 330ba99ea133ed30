/*
 * Checks that ranks and outlier counts taken from binned summaries equal those worked out from the
 * values in memory. The first test bins tied keys, asks for the bins that bracket a run of ranks,
 * and reads the exact keys back out of those bins alone. The second rebuilds by hand the summaries
 * a column's judgement needs: moments, rows beyond the limit, then counts by rows and bin. It
 * feeds them through the judgement in that order, as each stage takes the results of the one
 * before. Its reference is the in-memory rule with the same threshold of 3.0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/outlier_multiplicity.hpp"
#include "core/datasets/robust_band.hpp"
#include "spark/calculation_handlers/outlier_bin_judgement.hpp"
#include "spark/calculation_handlers/rank_bins.hpp"

namespace pellar::spark::calculation_handlers {
namespace {

TEST(RankBins, ReadsEveryRankExactlyFromTheBinsItChooses) {
  // Keys with ties, in bins cut anywhere; the bins of a distance overlap (both sides of a centre).
  std::mt19937_64 draw(5);
  std::normal_distribution<double> normal(0.0, 3.0);
  std::vector<double> keys;
  // Rounding to quarters makes many of the 2000 keys equal, so a requested rank often falls inside
  // a run of ties rather than on a key of its own.
  for (int i = 0; i < 2000; ++i) keys.push_back(std::round(normal(draw) * 4.0) / 4.0);
  std::vector<double> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<double> cuts = {-6.0, -2.5, -1.0, 0.0, 0.3, 1.7, 4.0};
  for (const bool distance : {false, true}) {
    std::vector<KeyBin> bins(cuts.size() + 1);
    for (std::size_t b = 0; b < bins.size(); ++b) {
      // Seven cuts give eight bins; the cuts have no outer ends, so the smallest and largest keys
      // close the first and last bin.
      const double low = b == 0 ? sorted.front() : cuts[b - 1];
      const double high = b == cuts.size() ? sorted.back() : cuts[b];
      // A distance bin runs from the least to the greatest absolute value its signed range can
      // hold. The range -2.5 to -1.0 becomes 1.0 to 2.5, while 0.3 to 1.7 stays as it is, so the
      // two overlap. A range with zero strictly inside starts at 0.
      bins[b] = distance ? KeyBin{low >= 0.0 ? low : (high <= 0.0 ? -high : 0.0),
                                  std::max(std::fabs(low), std::fabs(high)), 0}
                         : KeyBin{low, high, 0};
    }
    std::vector<double> ordered;
    for (double key : keys) {
      // The bin is chosen by the signed key in both modes; only the ordering below uses the
      // distance. A rank of distances may therefore need bins from both sides of zero.
      ++bins[bin_of(cuts, key)].rows;
      ordered.push_back(distance ? std::fabs(key) : key);
    }
    std::sort(ordered.begin(), ordered.end());
    for (std::int64_t first : {0, 1, 250, 999, 1000, 1998, 1999}) {
      // Each request covers four consecutive ranks, cut off at the last one: starting at 1998
      // leaves two ranks, and at 1999 one.
      const std::int64_t last = std::min<std::int64_t>(first + 3, 1999);
      const RankBracket bracket = bracket_ranks(bins, first, last);
      // Reading back every bin would make the key checks pass trivially, so the bracket has to
      // leave at least one out.
      EXPECT_LT(bracket.bins.size(), bins.size()) << first;
      std::map<double, std::int64_t> brought;
      for (double key : keys) {
        // The binary search relies on the bracket listing its bins in ascending order. Only keys
        // of those bins are brought back, merged into distinct keys with their row counts.
        if (std::binary_search(bracket.bins.begin(), bracket.bins.end(), bin_of(cuts, key))) {
          ++brought[distance ? std::fabs(key) : key];
        }
      }
      std::vector<std::int64_t> ranks;
      for (std::int64_t rank = first; rank <= last; ++rank) ranks.push_back(rank);
      const std::vector<double> found =
          keys_at_ranks(bracket, std::vector<std::pair<double, std::int64_t>>(brought.begin(), brought.end()), ranks);
      for (std::size_t k = 0; k < ranks.size(); ++k) {
        EXPECT_EQ(found[k], ordered[static_cast<std::size_t>(ranks[k])]) << distance << " " << ranks[k];
      }
    }
  }
}

// The outliers of `present` as a stored column's counts tell them: the first two jobs' answers,
// its values counted by rows and bin, and the values of the bins the rule reads.
std::int64_t binned_outliers(const std::vector<double>& present) {
  // Every vector in the counting holds one entry, for a single column, which is why index 0 is
  // used throughout. The sample must be non-empty, since its minimum and maximum are dereferenced.
  OutlierCounting counting;
  counting.listed = true;
  counting.threshold = 3.0;
  counting.measured = {true};
  const auto n = static_cast<std::int64_t>(present.size());
  counting.present = {n};
  counting.mean = {core::datasets::mean_of(present)};
  counting.deviation = {core::datasets::population_std_of(present)};
  counting.limit = {core::datasets::outlier_z_limit(3.0, n, 1)};
  counting.low = {*std::min_element(present.begin(), present.end())};
  counting.high = {*std::max_element(present.begin(), present.end())};
  BeyondLimit beyond;
  // Distinct values in ascending order with their rows; both passes below walk this map, so each
  // value is handled once and weighted by its rows.
  std::map<double, std::int64_t> rows_of;
  for (double value : present) ++rows_of[value];
  for (const auto& [value, rows] : rows_of) {
    // The comparison is strict, so a value exactly at the limit counts as within. The same
    // expression decides `past` further down, and the two must agree for the levels to match these
    // totals.
    if (std::fabs((value - counting.mean[0]) / counting.deviation[0]) > counting.limit[0]) {
      beyond.rows += rows;
      beyond.held.emplace_back(value, rows);
    } else {
      // Sums are taken about the mean and weighted by rows: two rows of 53 around a mean of 50 add
      // 6 here and 18 to the squares.
      beyond.within_shifted += static_cast<double>(rows) * (value - counting.mean[0]);
      beyond.within_squares += static_cast<double>(rows) * (value - counting.mean[0]) * (value - counting.mean[0]);
    }
  }
  beyond.not_zero_one = std::count_if(present.begin(), present.end(), [](double v) { return v != 0.0 && v != 1.0; });
  beyond.zero_one = beyond.not_zero_one == 0;
  beyond.whole_non_negative =
      std::all_of(present.begin(), present.end(), [](double v) { return v >= 0.0 && std::fmod(v, 1.0) == 0.0; });
  std::vector<double> sorted = present;
  std::sort(sorted.begin(), sorted.end());
  // Cuts sit at the sixteenths of the sorted rows: with 3000 rows, the first is at index 187 and
  // the last at 2812.
  for (int k = 1; k < 16; ++k) beyond.cuts.push_back(sorted[sorted.size() * static_cast<std::size_t>(k) / 16]);
  // A value held by many rows is picked as a cut several times, as zero is in a column of 70%
  // zeros. The cuts are sorted, so removing adjacent repeats leaves them strictly ascending.
  beyond.cuts.erase(std::unique(beyond.cuts.begin(), beyond.cuts.end()), beyond.cuts.end());
  // None beyond the limit, or, where the counts and moments excuse them, those past the excuse.
  if (beyond.rows == 0) return 0;
  // When the column is not judged again, the excuse limit is dereferenced directly, so it must
  // hold a value in this branch.
  if (!judged_again(counting, beyond, 0)) {
    return rows_past_excuse(beyond, counting.mean[0], *measured_excuse_limit(counting, beyond, 0));
  }
  JudgedCounts counts;
  std::map<std::pair<std::int64_t, std::size_t>, LevelBin> levels;
  const ValueBins bins(beyond.cuts, counting.low[0], counting.high[0]);
  for (const auto& [value, rows] : rows_of) {
    // Values share a level when they have the same row count and the same bin. With a mean of 1.0,
    // the values 2.0 and 3.0 on four rows each in one bin give one level: rows_each 4, values 2,
    // shifted 12, shifted_squares 20.
    LevelBin& level = levels[{rows, bins.bin_of(value)}];
    const bool past = std::fabs((value - counting.mean[0]) / counting.deviation[0]) > counting.limit[0];
    level.rows_each = rows;
    level.bin = bins.bin_of(value);
    ++level.values;
    level.shifted += static_cast<double>(rows) * (value - counting.mean[0]);
    level.shifted_squares += static_cast<double>(rows) * (value - counting.mean[0]) * (value - counting.mean[0]);
    // This counts distinct values, whereas the field of the same name in `beyond` counts rows.
    level.not_zero_one += value == 0.0 || value == 1.0 ? 0 : 1;
    level.not_whole += value < 0.0 || std::fmod(value, 1.0) != 0.0 ? 1 : 0;
    if (!past) {
      // A count of zero marks the first value within the limit, which seeds both ends; `others`
      // must therefore be raised only after both are set.
      level.lowest_other = level.others == 0 ? value : std::min(level.lowest_other, value);
      level.highest_other = level.others == 0 ? value : std::max(level.highest_other, value);
      ++level.others;
    }
    // Values heavy enough to be a point mass are also listed one by one, because a level keeps
    // only totals and not which values it holds.
    if (core::datasets::holds_point_mass(rows, n)) counts.heavy.emplace_back(value, rows);
  }
  for (const auto& [key, level] : levels) counts.levels.push_back(level);
  const BinnedColumn column(counting, beyond, 0, counts);
  std::vector<bool> read(bins.count(), false);
  // The bins of all the queries are merged, and only their values are handed over below, so the
  // outlier count has to come from the levels plus this partial reading.
  for (const RankQuery& query : column.queries()) {
    for (std::size_t b : column.bracket(query).bins) read[b] = true;
  }
  std::vector<std::pair<double, std::int64_t>> values;
  for (const auto& [value, rows] : rows_of) {
    if (read[bins.bin_of(value)]) values.emplace_back(value, rows);
  }
  return column.outliers(values);
}

std::int64_t in_memory_outliers(const std::vector<double>& present) {
  return static_cast<std::int64_t>(core::datasets::outlier_positions(present, core::datasets::mean_of(present),
                                                                     core::datasets::population_std_of(present), 3.0, 1)
                                       .size());
}

TEST(BinnedOutliers, FlagWhatTheRuleOverTheValuesInMemoryFlags) {
  std::mt19937_64 draw(11);
  std::normal_distribution<double> normal(50.0, 10.0);
  std::gamma_distribution<double> gamma(2.0, 5.0);
  std::poisson_distribution<int> counts(4.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // All columns draw from one engine, so adding or moving a draw changes every later column, and
  // with it possibly the expected counts.
  auto column = [&](const std::function<double()>& value) {
    std::vector<double> out(3000);
    for (double& cell : out) cell = value();
    return out;
  };
  // (case, column, outliers planted)
  std::vector<std::tuple<std::string, std::vector<double>, std::int64_t>> cases;
  std::vector<double> planted = column([&] { return normal(draw); });
  // The planted values widen the deviation themselves, from about 10 to about 40, yet 999 still
  // lies some 24 deviations from the mean.
  for (int at : {7, 700, 1400, 2100, 2800}) planted[static_cast<std::size_t>(at)] = 999.0;
  cases.emplace_back("a normal column with five 999", planted, 5);
  // Whole numbers are shared by many rows, which gives levels with more than one row per value;
  // continuous draws hardly do.
  std::vector<double> rounded = column([&] { return std::round(normal(draw)); });
  rounded[17] = 1.0e6;
  cases.emplace_back("rounded values with one 10^6", rounded, 1);
  const std::vector<double> zeros = column([&] { return unit(draw) < 0.7 ? 0.0 : gamma(draw); });
  cases.emplace_back("70% zeros beside gamma amounts", zeros, 0);
  std::vector<double> zeros_planted = zeros;
  zeros_planted[40] = 10.0 * *std::max_element(zeros.begin(), zeros.end());
  cases.emplace_back("the same with one ten times the largest", zeros_planted, 1);
  std::vector<double> sparse_counts = column([&] { return unit(draw) < 0.87 ? 0.0 : counts(draw); });
  cases.emplace_back("87% zeros beside counts of events", sparse_counts, 0);
  sparse_counts[99] = 140.0;
  cases.emplace_back("the same with one 140", sparse_counts, 1);
  std::vector<double> gross = column([&] { return normal(draw); });
  // Adding the position makes the three gross values distinct, so they are not one tied value.
  for (int at : {3, 300, 1200}) gross[static_cast<std::size_t>(at)] = 1.0e9 + at;
  cases.emplace_back("gross values alone above the mean", gross, 3);
  // Per-account means on each of the account's rows (accounts of 1 to 7 rows): the one-row means
  // spread as the amounts do, the means of larger accounts close together; one account's rows
  // ten times too large.
  std::vector<double> means;
  std::uniform_int_distribution<int> sizes(1, 7);
  while (means.size() < 3000) {
    const int size = sizes(draw);
    double sum = 0.0;
    for (int k = 0; k < size; ++k) sum += normal(draw);
    means.insert(means.end(), static_cast<std::size_t>(size), sum / size);
  }
  // The last account can overshoot 3000 by up to six rows, which are trimmed here.
  means.resize(3000);
  cases.emplace_back("per-account means", means, 0);
  std::vector<double> days = column([&] { return std::floor(unit(draw) * 1000.0); });
  // Ordinary days run from 0 to 999, so the shifted ones land between -36525 and -35526, well
  // apart from the rest.
  for (std::size_t at = 0; at < 30; ++at) days[at] -= 36525.0;
  cases.emplace_back("days with 30 a century early", days, 30);
  // A body skewed short of a long tail (shape 4), its upper tail read on the log scale.
  std::gamma_distribution<double> shape_four(4.0, 20.0);
  std::vector<double> skewed = column([&] { return shape_four(draw); });
  const double largest = *std::max_element(skewed.begin(), skewed.end());
  for (int at : {5, 500, 1500, 2500, 2999}) skewed[static_cast<std::size_t>(at)] = 10.0 * largest;
  cases.emplace_back("gamma amounts with five ten times the largest", skewed, 5);
  // Counts of events whose variance five counts ten times the largest barely move: their law's
  // tail ends the excuse below them. Beside 40% zeros, the other counts' law does.
  std::vector<double> many_counts(50000);
  for (double& cell : many_counts) cell = counts(draw);
  // Taken before planting, so that all five planted counts are ten times the largest genuine one.
  const double most = *std::max_element(many_counts.begin(), many_counts.end());
  for (int at : {9, 9000, 19000, 29000, 49000}) many_counts[static_cast<std::size_t>(at)] = 10.0 * most;
  cases.emplace_back("Poisson counts with five ten times the largest", many_counts, 5);
  std::vector<double> inflated = column([&] { return unit(draw) < 0.4 ? 0.0 : counts(draw); });
  for (int at : {8, 800, 1600, 2400, 2990}) inflated[static_cast<std::size_t>(at)] = 140.0;
  cases.emplace_back("40% zeros beside counts with five 140", inflated, 5);
  // Log-normal amounts beside half zeros: their logarithms are a normal body, whose bound judges.
  std::lognormal_distribution<double> log_normal(3.0, 1.0);
  std::vector<double> amounts = column([&] { return unit(draw) < 0.5 ? 0.0 : log_normal(draw); });
  cases.emplace_back("half zeros beside log-normal amounts", amounts, 0);
  amounts[60] = 10.0 * *std::max_element(amounts.begin(), amounts.end());
  cases.emplace_back("the same with one ten times the largest", amounts, 1);
  for (const auto& [name, values, expected] : cases) {
    // The reference is first held to the planted count, then the binned result to the reference,
    // so an error common to both routes still shows.
    EXPECT_EQ(in_memory_outliers(values), expected) << name;
    EXPECT_EQ(binned_outliers(values), in_memory_outliers(values)) << name;
  }
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
