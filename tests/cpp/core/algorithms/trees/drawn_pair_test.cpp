/*
 * Checks how the two sides of a pair are filled in when a caller leaves one or both open.
 * drawable_keys turns a column into its distinct present keys, and draw_pair takes such keys with
 * the optional members of each side and draws a value for each side not given. When no key is left
 * to draw, the result names the side that came up empty.
 */
#include "core/algorithms/trees/drawn_pair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace pellar::core::algorithms::trees {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DrawnPair, KeysAreTheDistinctPresentValuesAscending) {
  TreeColumn numbers;
  numbers.numeric = true;
  numbers.values = std::vector<double>{3.0, kNaN, 1.0, 3.0, -2.0, 1.0};
  EXPECT_EQ(drawable_keys(numbers), (std::vector<double>{-2.0, 1.0, 3.0}));
  // Codes already follow the values' order (or their first appearance).
  TreeColumn codes;
  codes.encoded = true;
  // A code of -1 is a missing row, so it yields no key, just as NaN yields none in a numeric
  // column.
  codes.codes = {2, -1, 0, 1, 2};
  codes.categories = 3;
  EXPECT_EQ(drawable_keys(codes), (std::vector<double>{0.0, 1.0, 2.0}));
  TreeColumn empty;
  empty.numeric = true;
  empty.values = std::vector<double>{kNaN};
  EXPECT_TRUE(drawable_keys(empty).empty());
}

TEST(DrawnPair, SettingsNotGivenAreDrawnLeavingTheGivenMembersOut) {
  using Members = std::optional<std::vector<double>>;
  struct Case {
    const char* name;
    std::vector<double> keys;
    Members first;
    Members second;
    // No value here means either that the side was given or that nothing was left to draw; the
    // empty field tells the two apart.
    std::optional<double> drawn_first;
    std::optional<double> drawn_second;
    DrawnPair::Empty empty;
  };
  const std::vector<double> keys{1.0, 2.0, 3.0};
  // Each value drawn is the lowest key left. With neither side given, the first takes 1.0 and the
  // second, which must differ, takes 2.0. With only {5.0}, the first uses up the one key and the
  // second is reported empty. If the first side can't be drawn, the second isn't drawn either.
  const Case cases[] = {
      {"both given", keys, Members{{2.0}}, Members{{3.0}}, std::nullopt, std::nullopt, DrawnPair::Empty::kNone},
      {"neither given", keys, std::nullopt, std::nullopt, 1.0, 2.0, DrawnPair::Empty::kNone},
      {"second given", keys, std::nullopt, Members{{1.0, 3.0}}, 2.0, std::nullopt, DrawnPair::Empty::kNone},
      {"first given", keys, Members{{1.0}}, std::nullopt, std::nullopt, 2.0, DrawnPair::Empty::kNone},
      // A member no row holds (a missing key) leaves every key in.
      {"member held by no row", keys, Members{{kNaN}}, std::nullopt, std::nullopt, 1.0, DrawnPair::Empty::kNone},
      {"nothing left for the first", keys, std::nullopt, Members{{1.0, 2.0, 3.0}}, std::nullopt, std::nullopt,
       DrawnPair::Empty::kFirst},
      {"one value only", {5.0}, std::nullopt, std::nullopt, 5.0, std::nullopt, DrawnPair::Empty::kSecond},
      {"no value", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, DrawnPair::Empty::kFirst},
  };
  for (const Case& c : cases) {
    const DrawnPair drawn = draw_pair(c.keys, c.first, c.second);
    EXPECT_EQ(drawn.first, c.drawn_first) << c.name;
    EXPECT_EQ(drawn.second, c.drawn_second) << c.name;
    EXPECT_EQ(drawn.empty, c.empty) << c.name;
  }
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
