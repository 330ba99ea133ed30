#pragma once

#include <nlohmann/json.hpp>

namespace pellar::agent {

// The JSON Schema of the code-fix agent's output record, written from its field table:
// what the model is asked to fill in.

/// "A data class representing the output of a code fix operation."
extern const char* const kCodeFixOutputDescription;

/// The schema of `CodeFixOutput`, with `SingleCodeFix` inlined as its item schema.
nlohmann::ordered_json code_fix_output_schema();

}  // namespace pellar::agent
