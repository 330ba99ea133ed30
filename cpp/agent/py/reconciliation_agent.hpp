#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::py {

// The reconciliation agent: given the script, one dataset's region, the fixes proposed
// for it, the dataset's metadata and the scan result, it asks the model for one merged
// fix and a description of the merge. Its prompts come from the packaged templates
// "reconciliation_prompts.yml"; its runs share the agent layer's run loop.

/// The default number of output retries of the reconciliation agents.
constexpr int kReconciliationMaxRetries = 2;
/// The most sample categories listed per column in the dataset summary.
constexpr int kMaxCategoriesInPreview = 5;
/// The name of the reconciliation agent's logger.
constexpr const char* kReconciliationLogger = "Code Reconciliation Agent";

/// The dependency record of one reconciliation run. Plain, every field required.
class CodeReconciliationContext {
 public:
  CodeReconciliationContext(nb::object original_code, nb::object code_fix_region, nb::object single_code_fixes,
                            nb::object dataset_metadata, nb::object code_scan_results)
      : original_code(std::move(original_code)),
        code_fix_region(std::move(code_fix_region)),
        single_code_fixes(std::move(single_code_fixes)),
        dataset_metadata(std::move(dataset_metadata)),
        code_scan_results(std::move(code_scan_results)) {}

  nb::object original_code;
  nb::object code_fix_region;
  nb::object single_code_fixes;
  nb::object dataset_metadata;
  nb::object code_scan_results;

  std::string repr() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The one merged fix of a dataset: the agent's output record.
class ReconciledSingleCodeFix {
 public:
  std::int64_t object_id = 0;
  std::string code_fix;
  std::string code_fix_description;
  std::string reconciliation_description;

  static ReconciledSingleCodeFix model_validate(nb::handle value);
  static nb::object model_json_schema();
  nb::dict model_dump() const;
  std::string repr() const;
  bool operator==(const ReconciledSingleCodeFix& other) const = default;
};

class AbstractCodeFixReconciliationAgent {
 public:
  nb::object prompt_loader;
  nb::object agent;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Builds `self`'s loader and agent; overridable members are looked up on `self`.
void init_reconciliation_agent(nb::handle self, nb::handle api_key, const std::string& prompt_template_filename,
                               nb::handle model_name, nb::handle system_prompt, int max_query_retries,
                               double temperature);

/// The proposed fixes as an XML list after a fixed lead-in.
std::string code_fixes_instructions(nb::handle ctx);
/// The dataset's metadata as a Markdown story wrapped in XML.
std::string summarize_reconciliation_dataset(nb::handle ctx);

/// Why a text does not parse as a Python module (compiled to a syntax tree only).
struct ParseFailure {
  enum class Kind { kSyntax, kStructure, kTooComplex };
  Kind kind;
  std::string line;  // of a syntax error: its line within the text, or "unknown"
  nb::object error;  // the parser's error
};
std::optional<ParseFailure> parse_failure(nb::handle code);

/// The validator: the merged fix parses, and in place leaves the script free of errors.
common::py::Coroutine validate_reconciled_output(nb::object ctx, nb::object output);
nb::object check_reconciled_output(nb::handle ctx, nb::handle output);

/// One reconciliation, awaitable; an agent that gives up raises `InvalidPythonCodeError`.
common::py::Coroutine reconciliation_run(nb::object self, nb::object code_context);
/// The same run on a new event loop; refused inside a running loop.
nb::object reconciliation_run_sync(nb::object self, nb::object code_context);

}  // namespace pellar::agent::py
