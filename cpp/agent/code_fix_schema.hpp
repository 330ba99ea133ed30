#pragma once

#include <nlohmann/json_fwd.hpp>

namespace pellar::agent {

// The JSON Schema of the code-fix agent's output record, written from its field table:
// what the model is asked to fill in.

/// "A data class representing the output of a code fix operation."
extern const char* const kCodeFixOutputDescription;

/// The schema of `CodeFixOutput`, with `SingleCodeFix` inlined as its item schema.
nlohmann::ordered_json code_fix_output_schema();

/// The description of the single-fix agent's output record.
extern const char* const kSingleFixOutputDescription;

/// The schema of the single-fix agent's `CodeFixOutput`: one fixed code text and its description.
nlohmann::ordered_json single_fix_output_schema();

/// The schema of `ReconciledSingleCodeFix`: its four fields with their descriptions.
nlohmann::ordered_json reconciled_code_fix_schema();

}  // namespace pellar::agent
