#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellar::engine::daemons::request_handlers {

// The markdown reports of the test-and-fix chain, written from plain records. Every value
// is held in the text it is shown as; code blocks are fenced so that their code cannot
// close them.

struct FailedTest {
  std::string name;
  std::string description;
};

/// A state of the pipeline with the tests that failed on it.
struct StateFailures {
  std::int64_t line_no = 0;
  std::string node;
  std::vector<FailedTest> tests;
};

/// The tests run on a pipeline and those that failed, by state.
struct TestRunReport {
  std::int64_t tests_run = 0;
  std::int64_t tests_failed = 0;
  std::vector<StateFailures> states;  // reported in line order; states of equal lines keep theirs
};

/// A dataset found to be a root cause of a failed test.
struct RootCause {
  std::string dataset_names;  // the dataset's variable names, as a set is shown
  std::string line_no;
  std::string variables;  // the variables with issues, as a set is shown
  std::string test_name;
};

/// A state with failed tests and the root causes found for them.
struct RootCauseSection {
  std::string line_no;
  std::string node;
  std::vector<RootCause> causes;
};

/// One proposed fix of a dataset's code for one failed test.
struct ProposedFix {
  std::string test_name;
  std::string line_no;
  std::string original;
  std::string fixed;
  std::string description;
};

/// The fixes proposed for the tests failed at one state.
struct FixGroup {
  std::string line_no;
  std::string names;
  std::vector<ProposedFix> fixes;
};

/// The one fix of a dataset's code that answers all its failed tests.
struct ReconciledFix {
  std::string line_no;
  std::string names;
  std::string original;
  std::string fixed;
  std::string description;
  std::string reconciliation;
};

std::string test_run_report(TestRunReport report);
std::string root_cause_report(const std::vector<RootCauseSection>& sections);
std::string proposed_fixes_report(const std::vector<FixGroup>& groups);
std::string reconciled_fixes_report(const std::vector<ReconciledFix>& fixes);

}  // namespace pellar::engine::daemons::request_handlers
