/*
 * Checks which index first_parent picks among candidate parents, including full ties, which keep
 * the earlier entry, and an empty list, which gives no index.
 */
#include "engine/rca/data_diff/parent_choice.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pellar::engine::rca::data_diff {
namespace {

TEST(ParentChoice, TheEarliestLineThenTheNameThenTheId) {
  struct Case {
    std::vector<ParentKey> parents;
    std::optional<std::size_t> chosen;
  };
  // A key without a line loses to one with a line, however late.
  const ParentKey no_line{};
  const Case cases[] = {
      {{}, std::nullopt},
      {{{12, "b", "1"}, {10, "z", "9"}}, 1},
      {{{10, "b", "1"}, {10, "a", "9"}}, 1},
      {{{10, "a", "2"}, {10, "a", "1"}}, 1},
      {{{10, "a", "1"}, {10, "a", "1"}}, 0},
      {{no_line, {99, "", ""}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(first_parent(c.parents), c.chosen);
}

}  // namespace
}  // namespace pellar::engine::rca::data_diff
