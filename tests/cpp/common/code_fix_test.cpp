#include "common/code_fix.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"

namespace pellar::common {
namespace {

TEST(CodeFix, LinesEndOnlyAtParserLineEnds) {
  auto lines = split_code_lines(U"a\r\nb\fc\u2028d\re\nf");
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], U"a\r\n");
  EXPECT_EQ(lines[1], U"b\fc\u2028d\r");
  EXPECT_EQ(lines[3], U"f");
  EXPECT_TRUE(split_code_lines(U"").empty());
}

TEST(CodeFix, SingleFixPutsPrefixBeforeEveryLineAndChecksBounds) {
  EXPECT_EQ(apply_code_fix(U"x = 1\n    y = f(a)\nz\n", U"g(a)\nh(a)", {2, 4, 2, 12}), U"x = 1\n    g(a)\n    h(a)\nz\n");
  EXPECT_EQ(apply_code_fix(U"x = 1\ny = 2\n", U"", {1, 0, 1, 5}), U"\ny = 2\n");
  EXPECT_THROW(apply_code_fix(U"x\n", U"y", {0, 0, 0, 1}), common::InvalidArgument);
  EXPECT_THROW(apply_code_fix(U"x\n", U"y", {2, 0, 2, 1}), common::InvalidArgument);
}

TEST(CodeFix, MultilineShiftsLaterRegionsByProducedLines) {
  std::u32string text = U"a = 1\nb = 2\nc = 3\n";
  // A fix that ends with a line end before a non-empty suffix produces one more line.
  auto result = apply_multiline_code_fix(text, {{U"B = 2\n", {2, 0, 2, 1}}, {U"C", {3, 0, 3, 1}}});
  EXPECT_EQ(result, U"a = 1\nB = 2\n = 2\nC = 3\n");
  auto grown = apply_multiline_code_fix(text, {{U"c = 30", {3, 0, 3, 5}}, {U"x\ny\nz", {1, 0, 1, 5}}});
  EXPECT_EQ(grown, U"x\ny\nz\nb = 2\nc = 30\n");
}

TEST(CodeFix, MultilineIndentationRule) {
  std::u32string text = U"def f():\n    y = g(1)\n";
  EXPECT_EQ(apply_multiline_code_fix(text, {{U"a\nb\nc", {2, 4, 2, 12}}}), U"def f():\n    a\n    b\n    c\n");
  EXPECT_EQ(apply_multiline_code_fix(U"y = g(1)\n", {{U"h(1)\nk", {1, 4, 1, 8}}}), U"y = h(1)\nk\n");
  EXPECT_EQ(apply_multiline_code_fix(U"a\nb = 1\nc\n", {{U"", {2, 0, 2, 5}}, {U"C", {3, 0, 3, 1}}}), U"a\n\nC\n");
}

TEST(CodeFix, RegionsOnOneLineMoveByTheColumnsAdded) {
  EXPECT_EQ(apply_multiline_code_fix(U"a = f(x); b = g(y)\n", {{U"gg(yy)", {1, 14, 1, 18}}, {U"ff(xx)", {1, 4, 1, 8}}}),
            U"a = ff(xx); b = gg(yy)\n");
}

TEST(CodeFix, MultilineRejectsOverlapsBackwardsRegionsAndOutOfBounds) {
  EXPECT_THROW(apply_multiline_code_fix(U"abc\n", {{U"x", {1, 0, 1, 2}}, {U"y", {1, 1, 1, 3}}}), common::InvalidArgument);
  EXPECT_THROW(apply_multiline_code_fix(U"abc\n", {{U"x", {1, 0, 1, 2}}, {U"y", {1, 0, 1, 2}}}), common::InvalidArgument);
  EXPECT_THROW(apply_multiline_code_fix(U"abc\nd\n", {{U"x", {2, 0, 1, 2}}}), common::InvalidArgument);
  try {
    apply_multiline_code_fix(U"abc\n", {{U"x", {0, 0, 1, 1}}});
    FAIL();
  } catch (const common::InvalidArgument& error) {
    EXPECT_STREQ(error.what(), "Line numbers out of bounds: 0-1");
  }
  // A text that ends with a line end has no line after it.
  EXPECT_THROW(apply_multiline_code_fix(U"abc\n", {{U"x", {2, 0, 2, 0}}}), common::InvalidArgument);
  EXPECT_EQ(apply_multiline_code_fix(U"abc", {{U"x", {1, 1, 1, 2}}}), U"axc");
}

}  // namespace
}  // namespace pellar::common
