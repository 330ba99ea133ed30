#include "core/pipelines/resampling.hpp"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <cstdint>
#include <vector>

#include "core/algorithms/confusion_counts.hpp"

namespace pellar::core::pipelines {
namespace {

TEST(ResampleTargets, InterpolatesBetweenTheGroupsAndTruncates) {
  struct Case {
    double ratio;
    std::int64_t positive, negative;
  };
  // 10/30 positive and 40/20 negative rows.
  const Case cases[] = {{1.0, 30, 40}, {0.5, 20, 30}, {0.0, 10, 20}, {2.0, 50, 60}, {0.33, 16, 26}};
  for (const Case& c : cases) {
    const ResampleTargets targets = resample_targets({10, 30, 40, 20}, c.ratio);
    EXPECT_EQ(targets.positive, c.positive) << c.ratio;
    EXPECT_EQ(targets.negative, c.negative) << c.ratio;
  }
}

TEST(ResampleTargets, AnEmptyCellOrANonPositiveTargetKeepsTheOutcome) {
  EXPECT_EQ(resample_targets({10, 0, 40, 20}, 1.0).positive, 0);
  EXPECT_EQ(resample_targets({10, 0, 40, 20}, 1.0).negative, 40);
  EXPECT_EQ(resample_targets({10, 30, 40, 20}, -5.0).positive, 0);
}

TEST(CellRows, CrossesEachOutcomeWithEachGroup) {
  using Rows = std::vector<std::int64_t>;
  // Rows 0..7: positive 0 2 4 6; privileged 0 1 2 3; unprivileged 4 5 6 7, and row 3 in both groups.
  const Rows positive = {0, 2, 4, 6}, negative = {1, 3, 5, 7};
  const Rows privileged = {0, 1, 2, 3}, unprivileged = {3, 4, 5, 6, 7};
  const auto cells = cell_rows(positive, negative, privileged, unprivileged);
  EXPECT_EQ(cells[kUnprivilegedPositive], (Rows{4, 6}));
  EXPECT_EQ(cells[kPrivilegedPositive], (Rows{0, 2}));
  EXPECT_EQ(cells[kUnprivilegedNegative], (Rows{3, 5, 7}));
  EXPECT_EQ(cells[kPrivilegedNegative], (Rows{1, 3}));
  // A row with neither outcome, or in neither group, is in no cell.
  const auto none = cell_rows(Rows{}, Rows{2}, Rows{1}, Rows{0});
  for (const Rows& cell : none) EXPECT_TRUE(cell.empty());
}

// Picks the first `size` positions of each cell in turn, wrapping around, and notes the cells asked.
struct CountingPicker {
  std::vector<std::size_t>* asked;
  std::vector<std::int64_t> operator()(std::size_t population, std::int64_t size) const {
    asked->push_back(population);
    std::vector<std::int64_t> picks;
    for (std::int64_t i = 0; i < size; ++i) picks.push_back(i % static_cast<std::int64_t>(population));
    return picks;
  }
};

TEST(ResampledCells, DrawsEachCellOfAResampledOutcomeToItsTargetInTheCellOrder) {
  using Rows = std::vector<std::int64_t>;
  // 1 unprivileged and 3 privileged positive rows, 2 and 2 negative ones.
  std::array<Rows, 4> cells = {Rows{5}, Rows{1, 2, 3}, Rows{0, 4}, Rows{6, 7}};
  std::vector<std::size_t> asked;
  const auto drawn = resampled_cells(cells, 1.0, CountingPicker{&asked});
  EXPECT_EQ(asked, (std::vector<std::size_t>{1, 3, 2, 2}));
  EXPECT_EQ(drawn[kUnprivilegedPositive], (Rows{5, 5, 5}));
  EXPECT_EQ(drawn[kPrivilegedPositive], (Rows{1, 2, 3}));
  EXPECT_EQ(drawn[kUnprivilegedNegative], (Rows{0, 4}));
  EXPECT_EQ(drawn[kPrivilegedNegative], (Rows{6, 7}));
  // An empty cell leaves its outcome as it is and asks no picks of it.
  asked.clear();
  cells[kPrivilegedPositive].clear();
  const auto kept = resampled_cells(cells, 1.0, CountingPicker{&asked});
  EXPECT_EQ(asked, (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(kept[kUnprivilegedPositive], (Rows{5}));
}

TEST(ResampledCells, APickOutsideItsCellIsRefused) {
  using Rows = std::vector<std::int64_t>;
  const std::array<Rows, 4> cells = {Rows{5}, Rows{1, 2}, Rows{}, Rows{}};
  const CellPicker beyond = [](std::size_t population, std::int64_t size) {
    return std::vector<std::int64_t>(static_cast<std::size_t>(size), static_cast<std::int64_t>(population));
  };
  EXPECT_THROW(resampled_cells(cells, 1.0, beyond), std::out_of_range);
}

TEST(DrawnOrder, ConcatenatesTheCellsThroughTheSegmentsRows) {
  using Rows = std::vector<std::int64_t>;
  const std::array<Rows, 4> cells = {Rows{2, 2}, Rows{0}, Rows{}, Rows{1}};
  const Rows segment = {10, 20, 30};
  EXPECT_EQ(drawn_order(cells, segment), (Rows{30, 30, 10, 20}));
  EXPECT_THROW(drawn_order({Rows{3}, Rows{}, Rows{}, Rows{}}, segment), std::out_of_range);
}

TEST(SegmentCells, CellsOfTheSegmentsRowsByTheirFlags) {
  namespace flag = algorithms::row_flag;
  const std::uint8_t pos = flag::kPositiveLabel;
  const std::uint8_t neg = flag::kNegativeLabel;
  const std::uint8_t priv = flag::kPrivileged;
  const std::uint8_t unpriv = flag::kUnprivileged;
  // Source rows: a row of no outcome (5) and a row of neither group (6) are in no cell; a row
  // in both groups (7) is in both cells of its outcome.
  const std::vector<std::uint8_t> flags = {
      pos | priv,   pos | unpriv, neg | priv, neg | unpriv,
      pos | unpriv, priv,         neg,        static_cast<std::uint8_t>(pos | priv | unpriv),
      neg | priv};
  // The segment lists source rows; the cells hold positions within it.
  const std::vector<std::int64_t> segment = {1, 0, 3, 4, 5, 6, 7, 8};
  const auto cells = segment_cells(segment, flags);
  EXPECT_EQ(cells[kUnprivilegedPositive], (std::vector<std::int64_t>{0, 3, 6}));
  EXPECT_EQ(cells[kPrivilegedPositive], (std::vector<std::int64_t>{1, 6}));
  EXPECT_EQ(cells[kUnprivilegedNegative], (std::vector<std::int64_t>{2}));
  EXPECT_EQ(cells[kPrivilegedNegative], (std::vector<std::int64_t>{7}));
  // The same cells as crossing the segment's outcome and group lists.
  const std::vector<std::int64_t> positive = {0, 1, 3, 6}, negative = {2, 5, 7};
  const std::vector<std::int64_t> privileged = {1, 4, 6, 7}, unprivileged = {0, 2, 3, 6};
  EXPECT_EQ(cells, cell_rows(positive, negative, privileged, unprivileged));
  const auto none = segment_cells({}, flags);
  for (const auto& cell : none) EXPECT_TRUE(cell.empty());
}

}  // namespace
}  // namespace pellar::core::pipelines
