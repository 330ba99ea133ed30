#pragma once

#include <vector>

#include "agent/py/code_fix_records.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::py {

// The code-fix chain of a whole script: one code-fix query per RCA result, all in flight
// together; the fixes grouped by dataset with repeats removed; one merged fix per dataset
// from the reconciliation agent; and the merged fixes written into the source.

/// The name of the chain's logger.
constexpr const char* kCodeFixChainLogger = "pellar_navlet.agent.agent_utils";

/// A proposed fix with the state and the test it came from.
class SingleCodeFixWithOrigin : public SingleCodeFix {
 public:
  nb::object originating_state;
  nb::object originating_test;

  static SingleCodeFixWithOrigin model_validate(nb::handle value);
  nb::dict model_dump() const;
  std::string repr() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The region of the statement that produced `dataset_state`: its syntax node's region,
/// starting on the state's own line. With `source_code`, the node's byte columns become
/// character columns of that text; a missing position is 0.
nb::object codefix_region_for_state(nb::handle dataset_state, nb::handle source_code);

/// (region, test result metadata, dataset metadata) of one blamed dataset.
nb::tuple extract_code_fix_regions_and_metadata(nb::handle dataset_state, nb::handle terminal_features_set,
                                                nb::handle rca_test_results, nb::handle source_code);

/// One code-fix query per RCA result with a usable dataset, each started as a task of
/// the running loop; a failing step cancels the tasks already started.
nb::list prepare_code_fix_agent_queries(nb::handle agent, nb::handle source_code, nb::handle scan_results,
                                        nb::handle rca_results_list);

common::py::Coroutine run_agent_code_fix(nb::object scan_results, nb::object source_code, nb::object issues,
                                         nb::object agent);
/// `run_agent_code_fix` that tells `report` (a callable, or None for the plain form) in a
/// sentence of each failed test that got no fix: one whose query could not be made, which
/// then stops no other, and one whose query failed.
common::py::Coroutine run_agent_code_fix_reporting(nb::object scan_results, nb::object source_code, nb::object issues,
                                                   nb::object agent, nb::object report);

common::py::Coroutine run_agent_code_fix_reconciliations(nb::object scan_results, nb::object source_code,
                                                         nb::object code_fixes_by_state, nb::object agent);

/// The script's source with every reconciled fix of the script written over its dataset's
/// region; fixes of a user's module stay out of it.
nb::str apply_reconciled_fixes(nb::handle src_code, nb::handle scan_results, nb::handle reconciled_code_fixes);
/// `text`, the text of `file` (None: the script), with the reconciled fixes of that file.
nb::str apply_reconciled_fixes_in(nb::handle text, nb::handle scan_results, nb::handle reconciled_code_fixes,
                                  nb::handle file);
/// The user's modules (not the script) that reconciled fixes go into, in first-use order.
std::vector<nb::object> reconciled_fix_modules(nb::handle src_code, nb::handle scan_results,
                                               nb::handle reconciled_code_fixes);

}  // namespace pellar::agent::py
