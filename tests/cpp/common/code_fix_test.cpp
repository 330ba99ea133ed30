#include "common/code_fix.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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
  EXPECT_EQ(apply_code_fix(U"x = 1\n    y = f(a)\nz\n", U"g(a)\nh(a)", {2, 4, 2, 12}),
            U"x = 1\n    g(a)\n    h(a)\nz\n");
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
  EXPECT_THROW(apply_multiline_code_fix(U"abc\n", {{U"x", {1, 0, 1, 2}}, {U"y", {1, 1, 1, 3}}}),
               common::InvalidArgument);
  EXPECT_THROW(apply_multiline_code_fix(U"abc\n", {{U"x", {1, 0, 1, 2}}, {U"y", {1, 0, 1, 2}}}),
               common::InvalidArgument);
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
TEST(CodeFix, OneSplicedFixKnowsWhereItStands) {
  SplicedFix one = splice_one_fix(U"a = 1\n    b = f(a)\nc\n", U"x = 1\ny = 2", {2, 4, 2, 12});
  EXPECT_EQ(one.text, U"a = 1\n    x = 1\n    y = 2\nc\n");
  using Where = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
  EXPECT_EQ(Where(one.region.start_line, one.region.start_column, one.region.end_line, one.region.end_column),
            Where(2, 4, 3, 9));
  SplicedFix ending = splice_one_fix(U"a\nb\n", U"z\n", {1, 0, 1, 1});
  EXPECT_EQ(ending.text, U"z\n\nb\n");
  EXPECT_EQ(Where(2, 0, ending.region.end_line, ending.region.end_column), Where(2, 0, 2, 0));
}

// A table of one function `clean` (scope 1) below the module (scope 0).
NameTable clean_function() {
  NameTable table;
  table.scopes = {{NameScopeKind::kModule, -1}, {NameScopeKind::kFunction, 0}};
  table.bindings = {{"pd", {1, 9}, 0}, {"frame", {3, 0}, 1}, {"clean", {6, 0}, 0}, {"late", {7, 8}, 0}};
  return table;
}

TEST(CodeFix, NamesReadBeforeAnythingDefinesThem) {
  struct Case {
    std::vector<NameEvent> reads;
    std::vector<NameEvent> extra_bindings;
    std::vector<std::string> missing;
  };
  const std::set<std::string> builtins = {"len", "print"};
  const Case cases[] = {
      // `out = frame.copy()` replaced by code that uses `out`, bound only further down.
      {{{"out", {4, 4}, 1}, {"frame", {4, 10}, 1}}, {{"out", {5, 10}, 1}}, {"out"}},
      // Defined first inside the fixed region itself, then read.
      {{{"out", {4, 20}, 1}}, {{"out", {4, 18}, 1}}, {}},
      // A function reads module names defined anywhere, since it runs later.
      {{{"pd", {4, 4}, 1}, {"late", {4, 8}, 1}, {"len", {4, 12}, 1}}, {}, {}},
      // The module reads only what comes before.
      {{{"late", {6, 0}, 0}, {"clean", {7, 0}, 0}}, {}, {"late"}},
      // Nothing defines it, and a star import would.
      {{{"nowhere", {4, 4}, 1}}, {}, {"nowhere"}},
      {{{"nowhere", {4, 4}, 1}}, {{"*", {2, 0}, 0}}, {}},
  };
  for (const Case& c : cases) {
    NameTable table = clean_function();
    for (const NameEvent& binding : c.extra_bindings) table.bindings.push_back(binding);
    table.reads = c.reads;
    EXPECT_EQ(names_read_before_defined(table, {4, 0}, {8, 0}, builtins), c.missing);
  }
}

TEST(CodeFix, ClassBodiesAndComprehensionsResolveAsPythonDoes) {
  NameTable table;
  // scope 1: class body binding `rate`; scope 2: a method in it; scope 3: a comprehension
  // at module level binding `x`.
  table.scopes = {{NameScopeKind::kModule, -1},
                  {NameScopeKind::kClass, 0},
                  {NameScopeKind::kFunction, 1},
                  {NameScopeKind::kComprehension, 0}};
  table.bindings = {{"rate", {2, 4}, 1}, {"x", {9, 0}, 3}, {"total", {12, 0}, 0}};
  table.reads = {{"rate", {3, 4}, 1}, {"rate", {5, 8}, 2}, {"x", {9, 2}, 3}, {"total", {9, 5}, 3}};
  EXPECT_EQ(names_read_before_defined(table, {1, 0}, {20, 0}, {}), (std::vector<std::string>{"rate", "total"}));
  // Only reads inside the region count.
  EXPECT_EQ(names_read_before_defined(table, {9, 0}, {10, 0}, {}), std::vector<std::string>{"total"});
}

TEST(CodeFix, InPlaceStretchFollowsOnlyChangesOfTheDataset) {
  const std::set<std::string> names = {"out"};
  const std::vector<StatementTouch> touches = {{{}, {"out"}}, {{}, {"out"}}, {{"x"}, {}}, {{}, {"out"}}};
  EXPECT_EQ(in_place_stretch(touches, names), 2U);
  EXPECT_EQ(in_place_stretch({{{"out"}, {"out"}}}, names), 0U);
  EXPECT_EQ(in_place_stretch({{{}, {"frame"}}}, names), 0U);
  EXPECT_EQ(in_place_stretch({}, names), 0U);
  // Neutral statements between changes belong to the stretch, not after the last change.
  StatementTouch shown{{}, {}, true};
  EXPECT_EQ(in_place_stretch({shown, {{}, {"out"}}, shown}, names), 2U);
  EXPECT_EQ(in_place_stretch({shown, {{"mask"}, {}}, {{}, {"out"}}}, names), 0U);
}

TEST(CodeFix, InPlaceStretchTakesInWhatTheChangeReads) {
  const std::set<std::string> names = {"out"};
  // `answers = []`, a loop that appends to it, then `out["answer"] = answers`.
  const StatementTouch made{{"answers"}, {}, false, {}};
  const StatementTouch filled{{"row", "prompt"}, {"answers"}, false, {"out", "row", "prompt", "answers"}};
  const StatementTouch set{{}, {"out"}, false, {"out", "answers"}};
  EXPECT_EQ(in_place_stretch({made, filled, set}, names), 3U);
  // What no change reads stays out, and so does what follows the last change.
  const StatementTouch other{{"x"}, {}, false, {"out"}};
  EXPECT_EQ(in_place_stretch({made, other, filled, set}, names), 0U);
  EXPECT_EQ(in_place_stretch({set, made, filled}, names), 1U);
  EXPECT_EQ(in_place_stretch({made, filled, {{}, {"elsewhere"}, false, {"answers"}}}, names), 0U);
  // A statement that rebinds the dataset's name or changes something unknown ends the stretch.
  EXPECT_EQ(in_place_stretch({{{"out", "answers"}, {}, false, {}}, set}, names), 0U);
  EXPECT_EQ(in_place_stretch({{{"answers"}, {"*"}, false, {}}, set}, names), 0U);
}

}  // namespace pellar::common
