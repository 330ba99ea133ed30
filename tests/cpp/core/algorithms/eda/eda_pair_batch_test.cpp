/*
 * Checks that testing many pairs of nested segments in one batch answers as testing each pair by
 * itself. Fixture builds one target for each distance and a few nested row masks, and the tests
 * compare batch answers with single-pair calls, with the same rows in another order, and with
 * answers computed without a level. Given a level, a batch may leave a pair undecided as NaN, and
 * the tests fix when that is allowed. The remaining tests cover the thread helper, the
 * significance jobs and the count a listed node may reach.
 */
#include "core/algorithms/eda/eda_pair_batch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "core/measures/hellinger.hpp"

namespace pellar::core::algorithms::eda {
namespace {

constexpr std::int64_t kRows = 400;

// A Hellinger and a KS target over the same rows, the rows of code 0 made rarer in the
// second half so that nested segments there differ from their containers.
struct Fixture {
  // The segment list below points at the masks of this same object, so a copied Fixture would
  // still point into the original. Each test builds its own and keeps it for the whole test.
  EdaShared hellinger;
  EdaShared ks;
  RowMask all = RowMask::all(kRows);
  RowMask half;
  RowMask quarter;
  RowMask even;

  Fixture() {
    std::mt19937 engine(7);
    std::vector<std::int64_t> codes;
    std::vector<double> values;
    for (std::int64_t row = 0; row < kRows; ++row) {
      const int pick = std::uniform_int_distribution<int>(0, 9)(engine);
      // In rows 0 to 199, pick % 3 gives code 0 four times in ten and codes 1 and 2 three times
      // each. From row 200 on, code 0 does not occur: 1 comes seven times in ten, 2 three times.
      const std::int64_t code = row >= kRows / 2 ? (pick < 7 ? 1 : 2) : pick % 3;
      codes.push_back(code);
      // The added 0.5 gives the second half values of its own, 1.5 and 2.5, which no row of the
      // first half has.
      values.push_back(static_cast<double>(code) + (row >= kRows / 2 ? 0.5 : 0.0));
    }
    set_hellinger_target(hellinger, codes, 3);
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns from its function
    // and cannot be used in a constructor.
    EXPECT_TRUE(set_ks_target(ks, values));
    std::vector<std::int64_t> h, q, e;
    for (std::int64_t row = 0; row < kRows; ++row) {
      if (row >= kRows / 2) h.push_back(row);
      if (row >= 3 * kRows / 4) q.push_back(row);
      if (row % 2 == 0) e.push_back(row);
    }
    half = RowMask::from_positions(kRows, h);
    quarter = RowMask::from_positions(kRows, q);
    even = RowMask::from_positions(kRows, e);
  }

  // The quarter inside the half and inside the whole; the half and the even rows inside the whole.
  const std::vector<const RowMask*> segments{&all, &half, &quarter, &even};
  // Positions in the segment list, the containing segment first: {1, 2} is the quarter inside the
  // half. Changing the order here shifts the answers that tests read by number.
  const std::vector<std::pair<std::size_t, std::size_t>> indices{{0, 2}, {1, 2}, {0, 1}, {0, 3}};
  SegmentPairs pairs() const { return {segments, indices}; }
};

TEST(EdaPairBatch, EachOnThreadsRunsEveryJobOnce) {
  // Atomic counters, since jobs may run on different threads. A job that is skipped or run twice
  // shows as a count other than 1.
  std::vector<std::atomic<int>> runs(1000);
  each_on_threads(runs.size(), [&](std::size_t k) { ++runs[k]; });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  // An exception that escapes a plain std::thread ends the program, so a job's error has to be
  // carried back to the caller.
  EXPECT_THROW(each_on_threads(10,
                               [](std::size_t k) {
                                 if (k == 3) throw std::runtime_error("job 3");
                               }),
               std::runtime_error);
}

TEST(EdaPairBatch, HellingerPairsAreEachPairAlone) {
  Fixture f;
  const SegmentPairs pairs = f.pairs();
  const std::vector<std::uint64_t> seeds = {11, 12, 13, 14};
  const auto answered = hellinger_pair_batch(f.hellinger, pairs, seeds, std::nullopt);
  ASSERT_EQ(answered.size(), pairs.size());
  for (std::size_t q = 0; q < pairs.size(); ++q) {
    // One pair on its own: its outer segment's codes as the whole.
    const RowMask& outer = *pairs[q].first;
    std::vector<std::int64_t> codes;
    for (const std::int64_t row : outer.positions()) codes.push_back(f.hellinger.y_code[static_cast<std::size_t>(row)]);
    EdaShared alone;
    set_hellinger_target(alone, codes, 3);
    std::vector<std::int64_t> inner_at;
    for (const std::int64_t row : pairs[q].second->positions()) {
      // The lone target has one code for each row of the outer segment, so inner rows are
      // renumbered by their place in it: row 300 is at place 100 of the half, which starts at 200.
      // The binary search needs the outer positions in ascending order, as the fixture's masks
      // are.
      inner_at.push_back(std::lower_bound(outer.positions().begin(), outer.positions().end(), row) -
                         outer.positions().begin());
    }
    const RowMask inner = RowMask::from_positions(outer.count(), inner_at);
    EXPECT_NEAR(answered[q].first, hellinger_of_rows(alone, inner, outer.count()), 1e-12) << q;
    // Only the range is checked here, while the distance above must match the lone computation.
    EXPECT_TRUE(answered[q].second >= 0.0 && answered[q].second <= 1.0) << q;
  }
  // The nested quarter differs from the whole; the even rows do not.
  EXPECT_LT(answered[0].second, 0.05);
  EXPECT_GT(answered[3].second, 0.05);
}

TEST(EdaPairBatch, HellingerPairsOfSplitRangesAreThoseOfTheirRowsInOrder) {
  // A node split in place keeps its rows out of order, its children ranges of its list: the
  // pairs read them as the same rows in ascending order.
  Fixture f;
  std::vector<std::int64_t> every(kRows);
  std::iota(every.begin(), every.end(), std::int64_t{0});
  const RowMask node = RowMask::from_positions(kRows, every);
  // Rows 0, 3, ..., 300 and 301 to 399 go left, 200 in all, and the other 200 go right.
  const auto [left, right] = node.partition([](std::int64_t row) { return row % 3 == 0 || row > 300 ? 0 : 1; });
  // Guards the test itself: were the node still ascending after the split, the comparison below
  // would say nothing about rows out of order.
  ASSERT_FALSE(node.ascending());
  const auto [inner_left, inner_right] = left.partition([](std::int64_t row) { return row < 200 ? 0 : 1; });
  ASSERT_FALSE(left.ascending());
  // Copied after both splits, so that the copies and the reordered masks hold the same rows.
  const RowMask node_sorted = node.ascending_copy();
  const RowMask left_sorted = left.ascending_copy();
  const RowMask right_sorted = right.ascending_copy();
  const RowMask inner_left_sorted = inner_left.ascending_copy();
  const RowMask inner_right_sorted = inner_right.ascending_copy();
  const std::vector<const RowMask*> split{&node, &left, &right, &inner_left, &inner_right};
  // Same order as the list above, so one set of indices names the same segments in both.
  const std::vector<const RowMask*> sorted{&node_sorted, &left_sorted, &right_sorted, &inner_left_sorted,
                                           &inner_right_sorted};
  const std::vector<std::pair<std::size_t, std::size_t>> indices{{0, 1}, {0, 2}, {1, 3}, {0, 3}, {1, 4}, {0, 4}};
  const std::vector<std::uint64_t> seeds = {31, 32, 33, 34, 35, 36};
  // The first round computes full p-values; the second has a level and may stop once a pair's side
  // of it is known.
  for (const std::optional<double> level : {std::optional<double>(), std::optional<double>(0.05)}) {
    const auto from_split = hellinger_pair_batch(f.hellinger, SegmentPairs(split, indices), seeds, level);
    const auto from_sorted = hellinger_pair_batch(f.hellinger, SegmentPairs(sorted, indices), seeds, level);
    ASSERT_EQ(from_split.size(), indices.size());
    for (std::size_t q = 0; q < indices.size(); ++q) {
      // NaN never equals itself, so this also requires a distance for pairs whose p-value was left
      // undecided.
      EXPECT_EQ(from_split[q].first, from_sorted[q].first) << q;
      if (!level) {
        // Equality to the last bit: the same seed must lead to the same p-value whatever order the
        // rows are stored in.
        EXPECT_EQ(from_split[q].second, from_sorted[q].second) << q;
      }
      // With a level, a p-value is bound only to its side of the level, and a pair left undecided
      // in either run has none to compare.
      if (level && !std::isnan(from_split[q].second) && !std::isnan(from_sorted[q].second)) {
        EXPECT_EQ(from_split[q].second > *level, from_sorted[q].second > *level) << q;
      }
    }
  }
}

TEST(EdaPairBatch, DecidedPairsKeepTheirSideOfTheLevel) {
  Fixture f;
  const SegmentPairs pairs = f.pairs();
  const std::vector<std::uint64_t> seeds = {21, 22, 23, 24};
  const double level = 0.05;
  const auto exact_h = hellinger_pair_batch(f.hellinger, pairs, seeds, std::nullopt);
  const auto decided_h = hellinger_pair_batch(f.hellinger, pairs, seeds, level);
  std::vector<std::uint8_t> failed;
  const auto exact_k = ks_pair_batch(f.ks, pairs, std::nullopt, failed);
  const auto decided_k = ks_pair_batch(f.ks, pairs, level, failed);
  for (const auto* answers : {&exact_h, &exact_k}) {
    // The address tells which exact answers are being walked, and so which decided ones belong to
    // them.
    const auto& decided = answers == &exact_h ? decided_h : decided_k;
    for (std::size_t q = 0; q < pairs.size(); ++q) {
      if (std::isnan(decided[q].second)) {
        // Only a pair whose inner segment another pair already put above the level.
        bool settled = false;
        // Pairs 0 and 1 share the quarter as inner segment, so one of them may go undecided once
        // the other is above the level. The half and the even rows are each inner to a single
        // pair, so pairs 2 and 3 must be decided.
        for (std::size_t o = 0; o < pairs.size(); ++o)
          settled = settled || (o != q && pairs[o].second == pairs[q].second && (*answers)[o].second > level);
        EXPECT_TRUE(settled) << q;
        continue;
      }
      EXPECT_EQ(decided[q].second > level, (*answers)[q].second > level) << q;
    }
  }
  // The KS distances of undecided pairs are the exact ones.
  for (std::size_t q = 0; q < pairs.size(); ++q) {
    if (!std::isnan(decided_k[q].first)) {
      EXPECT_DOUBLE_EQ(decided_k[q].first, exact_k[q].first);
    }
  }
}

TEST(EdaPairBatch, KsPairsAreTheTestOfEachPair) {
  Fixture f;
  const SegmentPairs pairs = f.pairs();
  std::vector<std::uint8_t> failed;
  const auto answered = ks_pair_batch(f.ks, pairs, std::nullopt, failed);
  ASSERT_EQ(failed.size(), pairs.size());
  for (std::size_t q = 0; q < pairs.size(); ++q) {
    const KsAnswer alone = ks_pair(f.ks, *pairs[q].first, *pairs[q].second);
    EXPECT_DOUBLE_EQ(answered[q].first, alone.statistic);
    EXPECT_DOUBLE_EQ(answered[q].second, alone.pvalue);
  }
}

TEST(EdaPairBatch, SignificanceJobsAnswerInJobOrder) {
  Fixture f;
  // The jobs share one copy of the target through this pointer.
  auto shared = std::make_shared<const EdaShared>(f.hellinger);
  struct Case {
    std::int64_t rows;
    std::uint64_t seed;
    double distance;
    bool skipped;
  };
  const Case cases[] = {{10, 1, 0.2, false}, {200, 2, 0.01, false}, {390, 3, 0.05, true}, {40, 4, 0.3, false}};
  std::vector<SignificanceJob> jobs;
  for (const Case& c : cases) jobs.push_back({shared, c.rows, c.seed, c.distance, std::nullopt, c.skipped});
  const std::vector<double> out = run_significance_jobs(jobs);
  ASSERT_EQ(out.size(), jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (cases[k].skipped) {
      // A skipped job still takes its place in the output, as NaN, so the answers after it keep
      // their job's index.
      EXPECT_TRUE(std::isnan(out[k]));
      continue;
    }
    // The same seed, row count and distance as the job, so the lone run must give the same share.
    const double alone = measures::hellinger_null_count(f.hellinger.y_code, 3, cases[k].rows,
                                                        measures::kHellingerSubsets, cases[k].seed, cases[k].distance)
                             .share();
    EXPECT_DOUBLE_EQ(out[k], alone) << k;
  }
}

TEST(EdaPairBatch, ListedUpToReadsTheSummaryTests) {
  struct Case {
    ListedNode node;
    double level;
    std::int64_t expected;
  };
  // -1 and 0 mean different things: the first node, with 10 rows against a minimum of 50, is not
  // listed at all, while the last is listed but passes only with a count of zero.
  const Case cases[] = {
      {{10, 50, 0.05, 1}, 0.05, -1},       // too few rows to be listed
      {{100, 50, 0.05, 1}, 0.05, 49},      // p < 0.05 and p * 1 <= 0.05: up to 49 of 1000
      {{100, 50, 0.05, 1}, 0.01, 9},       // the tree's level is stricter
      {{100, 50, 0.05, 5}, 0.01, 1},       // the chosen split among 5 candidates: p <= 0.002
      {{100, 50, 0.05, 1000}, 0.0001, 0},  // only no subset as far passes
  };
  for (const Case& c : cases) EXPECT_EQ(listed_up_to(c.node, c.level), c.expected);
}

}  // namespace
}  // namespace pellar::core::algorithms::eda
