/*
 * Builds each report by appending to one string: a title, then a heading per group and its entries
 * below. Records come out in the order given, except that the test summary sorts its states by
 * line first. Both fix reports share the two block helpers, whose closing blank line separates a
 * block from whatever follows. With no groups, a report is still returned with its title.
 */
#include "engine/daemons/request_handlers/chat_reports.hpp"

#include <algorithm>

#include "engine/daemons/request_handlers/chat_text.hpp"

namespace pellar::engine::daemons::request_handlers {
namespace {

// A labelled block of python code, fenced by what the code cannot close.
void append_code(std::string& out, const char* label, const std::string& code) {
  // Computed from the code itself, since a fixed fence could be ended early by code that contains
  // the same one; the same string must open and close the block.
  const std::string fence = code_fence(code);
  out += "**";
  out += label;
  out += ":**\n\n";
  out += fence;
  out += "python\n";
  out += code;
  // The closing fence must start its own line, even when the code has no final newline; code that
  // has one shows an extra blank line.
  out += '\n';
  out += fence;
  out += "\n\n";
}

// A labelled paragraph.
void append_paragraph(std::string& out, const char* label, const std::string& text) {
  out += "**";
  out += label;
  out += ":**\n\n";
  out += text;
  out += "\n\n";
}

}  // namespace

// Taken by value because the states are sorted in place, which leaves the caller's report in its
// own order.
std::string test_run_report(TestRunReport report) {
  std::stable_sort(report.states.begin(), report.states.end(),
                   [](const StateFailures& a, const StateFailures& b) { return a.line_no < b.line_no; });
  std::string out = "\n## Debug Pipeline Test Summary\n\n";
  // Both totals are printed as given, not counted from the states listed below.
  out += std::to_string(report.tests_run) + " tests have been run on this pipeline,\n";
  out += "we identified **" + std::to_string(report.tests_failed) + "** that have failed.\n\n";
  for (const StateFailures& state : report.states) {
    out += "### Line " + std::to_string(state.line_no) + ": `" + state.node + "`\n\n";
    // One newline is enough after a bullet: a markdown heading may follow a list directly.
    for (const FailedTest& test : state.tests) out += "- **" + test.name + "**: " + test.description + "\n";
  }
  return out;
}

std::string root_cause_report(const std::vector<RootCauseSection>& sections) {
  std::string out = "\n## Debug Pipeline Failed Tests RCA Summary\n\n";
  for (const RootCauseSection& section : sections) {
    // Line numbers are text here and are not sorted: as strings, "10" would come before "9".
    out += "### Failed tests at line " + section.line_no + ": `" + section.node + "`\n\n";
    for (const RootCause& cause : section.causes) {
      out += "Dataset with variable names `" + cause.dataset_names + "` at line " + cause.line_no +
             " has identified variables `" + cause.variables + "` with issues causing `" + cause.test_name + "`\n";
    }
  }
  return out;
}

std::string proposed_fixes_report(const std::vector<FixGroup>& groups) {
  std::string out = "\n## LLM Fixes for Failed Tests\n\n";
  for (const FixGroup& group : groups) {
    out += "### Fix for failed test(s) originating at line " + group.line_no + " for variable " + group.names + "\n\n";
    for (const ProposedFix& fix : group.fixes) {
      out += "#### Fix for test '" + fix.test_name + "' at line " + fix.line_no + "\n\n";
      append_code(out, "Original code", fix.original);
      append_code(out, "Fixed code", fix.fixed);
      append_paragraph(out, "Explanation", fix.description);
    }
  }
  return out;
}

// Unlike the proposed fixes, each record gets its own heading, with no inner loop over tests.
std::string reconciled_fixes_report(const std::vector<ReconciledFix>& fixes) {
  std::string out = "\n## Reconciled LLM Fixes for Failed Tests\n\n";
  for (const ReconciledFix& fix : fixes) {
    out += "### Reconciled fix for failed test(s) with root cause at line " + fix.line_no + " for variable " +
           fix.names + "\n\n";
    append_code(out, "Original code", fix.original);
    append_code(out, "Reconciled code", fix.fixed);
    append_paragraph(out, "Code Explanation", fix.description);
    append_paragraph(out, "Reconciliation Explanation", fix.reconciliation);
  }
  return out;
}

}  // namespace pellar::engine::daemons::request_handlers
