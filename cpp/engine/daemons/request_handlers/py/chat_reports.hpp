#pragma once

#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/daemons/py/batch_rca.hpp"
#include "engine/daemons/request_handlers/chat_text.hpp"

namespace pellar::engine::daemons::request_handlers::py {

// The markdown reports of the test-and-fix chain: the records are read here, and written
// by the reports of chat_reports.hpp.

/// The failed tests by state, in line order, with the counts of tests run and failed.
std::string summarize_pipeline_tests(nb::handle test_run_dict);
/// The root causes of each failed test, one section per state (its failures together).
std::string summarize_rca_failures(nb::handle scan_results, const std::vector<daemons::py::AnalysedFailure>& failures);
/// The root causes of each failed test's state.
std::string summarize_rca_analysis(nb::handle scan_results, nb::handle rca_issue_dict_by_state);
/// The proposed fixes, grouped by the state whose test they answer.
std::string summarize_code_fixes(nb::handle scan_results, nb::handle code_fixes_with_state);
/// The one reconciled fix of each dataset.
std::string summarize_reconciled_code_fixes(nb::handle scan_results, nb::handle reconciled_fixes);
using request_handlers::code_comparison;

}  // namespace pellar::engine::daemons::request_handlers::py
