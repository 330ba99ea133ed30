/*
 * Checks two lookups that answer yes only when nothing is ambiguous: whether a row list is the
 * whole source in its own order, and which single label has a given text.
 */
#include "core/datasets/segment_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellar::core::datasets {
namespace {

// Both the count and the order matter: {0, 1} of 3 rows misses one, and {0, 1, 2} of 2 rows holds
// one too many.
TEST(RowsInSourceOrder, OnlyEveryRowInOrder) {
  struct Case {
    std::vector<std::int64_t> rows;
    std::int64_t source_rows;
    bool in_order;
  };
  const std::vector<Case> cases = {
      {{0, 1, 2}, 3, true},  {{}, 0, true},         {{0, 1}, 3, false},
      {{0, 2, 1}, 3, false}, {{1, 2, 3}, 3, false}, {{0, 1, 2}, 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_in_source_order(c.rows, c.source_rows), c.in_order);
}

TEST(UniqueTextPosition, FindsTheOneLabelOfThatText) {
  const std::vector<std::optional<std::string>> labels = {"a", std::nullopt, "b", "a", "", "c"};
  EXPECT_EQ(unique_text_position(labels, "b"), std::optional<std::size_t>(2));
  EXPECT_EQ(unique_text_position(labels, "c"), std::optional<std::size_t>(5));
  // The missing label at 1 is not an empty text, so the one at 4 is still unique.
  EXPECT_EQ(unique_text_position(labels, ""), std::optional<std::size_t>(4));
  // A text used twice names no one column; a missing text names none.
  EXPECT_EQ(unique_text_position(labels, "a"), std::nullopt);
  EXPECT_EQ(unique_text_position(labels, "z"), std::nullopt);
  EXPECT_EQ(unique_text_position({}, "a"), std::nullopt);
}

}  // namespace
}  // namespace pellar::core::datasets
