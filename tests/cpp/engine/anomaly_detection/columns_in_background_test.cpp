/*
 * Checks that ColumnsInBackground runs a callback per column and that wait(c) both publishes
 * column c's result and rethrows a failure.
 */
#include "engine/anomaly_detection/detectors/columns_in_background.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace pellar::engine::anomaly_detection::detectors {
namespace {

TEST(ColumnsInBackground, EachColumnIsReadyWhenItsWaitReturns) {
  std::vector<std::size_t> squares(64, 0);
  ColumnsInBackground ready(squares.size(), [&](std::size_t c) { squares[c] = c * c; });
  for (std::size_t c = 0; c < squares.size(); ++c) {
    // squares[c] is read only after this returns, since the callback may still be writing it
    // before then.
    ready.wait(c);
    EXPECT_EQ(squares[c], c * c);
  }
}

TEST(ColumnsInBackground, AFailureReachesTheWaiterOfAColumnNeverDone) {
  std::atomic<int> ran{0};
  ColumnsInBackground ready(3, [&](std::size_t c) {
    ++ran;
    if (c == 1) throw std::runtime_error("column 1 failed");
  });
  EXPECT_THROW(ready.wait(1), std::runtime_error);
  // Column 1 must have run to fail, but how many others ran depends on timing, so only a lower
  // bound holds.
  EXPECT_GE(ran.load(), 1);
}

TEST(ColumnsInBackground, NoColumnsNeedNoWait) {
  ColumnsInBackground ready(0, [](std::size_t) { FAIL() << "nothing to compute"; });
}

}  // namespace
}  // namespace pellar::engine::anomaly_detection::detectors
