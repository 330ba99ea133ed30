/*
 * Compares whole Markdown reports, character for character, with the text expected from small
 * hand-made inputs. The four report functions share one shape: a heading of their own, then a
 * section per item in the input. Code is quoted in fences whose length depends on the code, which
 * the test of proposed fixes varies.
 */
#include "engine/daemons/request_handlers/chat_reports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::engine::daemons::request_handlers {
namespace {

TEST(ChatReports, TestRunsInLineOrderKeepingTheOrderOfEqualLines) {
  struct Case {
    TestRunReport report;
    std::string expected;
  };
  const std::string heading = "\n## Debug Pipeline Test Summary\n\n";
  const std::vector<Case> cases = {
      {{0, 0, {}}, heading + "0 tests have been run on this pipeline,\nwe identified **0** that have failed.\n\n"},
      {{5,
        3,
        {{9, "df = f()", {{"missing", "Missing values"}}},
         {3, "a = 1", {{"x", "X"}}},
         {3, "b = 2", {{"y", "Y"}, {"z", "Z"}}}}},
       heading + "5 tests have been run on this pipeline,\nwe identified **3** that have failed.\n\n"
                 "### Line 3: `a = 1`\n\n- **x**: X\n"
                 "### Line 3: `b = 2`\n\n- **y**: Y\n- **z**: Z\n"
                 "### Line 9: `df = f()`\n\n- **missing**: Missing values\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(test_run_report(c.report), c.expected);
}

TEST(ChatReports, RootCausesBySection) {
  EXPECT_EQ(root_cause_report({}), "\n## Debug Pipeline Failed Tests RCA Summary\n\n");
  // A cause's fields are text in the order dataset names, line, identified variables, and what the
  // issues cause. They are printed as they come, so an empty Python set is passed as set(). The
  // second section has no causes and gives its heading alone.
  const std::vector<RootCauseSection> sections = {
      {"7", "model.fit(df)", {{"{'df'}", "3", "{'age'}", "missing"}, {"set()", "4", "set()", "drift"}}},
      {"9", "y = 2", {}},
  };
  EXPECT_EQ(root_cause_report(sections),
            "\n## Debug Pipeline Failed Tests RCA Summary\n\n"
            "### Failed tests at line 7: `model.fit(df)`\n\n"
            "Dataset with variable names `{'df'}` at line 3 has identified variables `{'age'}` with issues causing "
            "`missing`\n"
            "Dataset with variable names `set()` at line 4 has identified variables `set()` with issues causing "
            "`drift`\n"
            "### Failed tests at line 9: `y = 2`\n\n");
}

TEST(ChatReports, FixesFenceTheirCodeBeyondItsLongestRunOfBackticks) {
  struct Case {
    std::string fixed;
    std::string fence;
  };
  // A fence is one backtick longer than the longest run inside the code, and at least three: runs
  // of 0, 3 and 5 give 3, 4 and 6. With a fence of equal length, the code's own backticks could
  // close the block early.
  const std::vector<Case> cases = {{"x = 1", "```"}, {"print('```')", "````"}, {"s = '`````'", "``````"}};
  for (const Case& c : cases) {
    // The original code holds no backticks, so its fence stays at three while the one around the
    // fixed code grows.
    const std::vector<FixGroup> groups = {{"7", "set()", {{"missing", "3", "df = load()", c.fixed, "Keep rows."}}}};
    EXPECT_EQ(proposed_fixes_report(groups),
              "\n## LLM Fixes for Failed Tests\n\n"
              "### Fix for failed test(s) originating at line 7 for variable set()\n\n"
              "#### Fix for test 'missing' at line 3\n\n**Original code:**\n\n```python\ndf = load()\n```\n\n"
              "**Fixed code:**\n\n" +
                  c.fence + "python\n" + c.fixed + "\n" + c.fence +
                  "\n\n"
                  "**Explanation:**\n\nKeep rows.\n\n");
  }
  // A group without fixes still gets its heading.
  EXPECT_EQ(proposed_fixes_report({{"1", "{'a'}", {}}}),
            "\n## LLM Fixes for Failed Tests\n\n### Fix for failed test(s) originating at line 1 for variable "
            "{'a'}\n\n");
}

TEST(ChatReports, ReconciledFixes) {
  EXPECT_EQ(reconciled_fixes_report({}), "\n## Reconciled LLM Fixes for Failed Tests\n\n");
  // The last two strings are the explanation of the code and that of the reconciliation, in this
  // order; swapping them would still compile.
  const std::vector<ReconciledFix> fixes = {{"3", "{'df'}", "df = load()", "df = load().dropna()", "Drop.", "Agree."},
                                            {"5", "{'y'}", "y = 1", "y = 2", "Two.", "One fix."}};
  EXPECT_EQ(reconciled_fixes_report(fixes),
            "\n## Reconciled LLM Fixes for Failed Tests\n\n"
            "### Reconciled fix for failed test(s) with root cause at line 3 for variable {'df'}\n\n"
            "**Original code:**\n\n```python\ndf = load()\n```\n\n"
            "**Reconciled code:**\n\n```python\ndf = load().dropna()\n```\n\n"
            "**Code Explanation:**\n\nDrop.\n\n**Reconciliation Explanation:**\n\nAgree.\n\n"
            "### Reconciled fix for failed test(s) with root cause at line 5 for variable {'y'}\n\n"
            "**Original code:**\n\n```python\ny = 1\n```\n\n"
            "**Reconciled code:**\n\n```python\ny = 2\n```\n\n"
            "**Code Explanation:**\n\nTwo.\n\n**Reconciliation Explanation:**\n\nOne fix.\n\n");
}

}  // namespace
}  // namespace pellar::engine::daemons::request_handlers
