#include "core/algorithms/row_mask.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellar::core::algorithms {
namespace {

TEST(RowMask, SameRowsAnswersWhetherFlagsMarkExactlyItsRows) {
  const RowMask mask = RowMask::from_positions(5, {1, 3});
  struct Case {
    std::vector<std::uint8_t> flags;
    bool same;
  };
  const Case cases[] = {
      {{0, 1, 0, 1, 0}, true},     {{0, 2, 0, 9, 0}, true},  // any non-zero byte marks a row
      {{0, 1, 0, 0, 0}, false},                              // a row missing
      {{1, 1, 0, 1, 0}, false},                              // a row too many
      {{0, 1, 1, 0, 0}, false},                              // as many rows, not the same
      {{0, 1, 0, 1}, false},                                 // another frame's length
      {{0, 1, 0, 1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    std::int64_t set = 0;
    for (std::uint8_t flag : c.flags) set += flag != 0 ? 1 : 0;
    std::vector<std::uint8_t> filled(5);
    mask.fill_flags(filled.data());
    EXPECT_EQ(mask.same_rows(c.flags, set), c.same) << ::testing::PrintToString(c.flags);
    EXPECT_TRUE(mask.same_rows(filled, 2));
  }
  EXPECT_TRUE(RowMask::all(0).same_rows({}, 0));
}

}  // namespace
}  // namespace pellar::core::algorithms
