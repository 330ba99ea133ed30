#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pellar::agent::llm {

// The check of a tool call's arguments against the output record's JSON Schema, for the
// subset the records use: "type" (object, array, string, integer, number, boolean,
// null), "properties", "required", "items", "anyOf" and "additionalProperties": false.
// Each finding names its place ("code_fixes.0.object_id: ...") so that the model can
// mend it.

std::vector<std::string> schema_errors(const nlohmann::ordered_json& value, const nlohmann::ordered_json& schema);

/// The retry text for a call whose arguments do not match.
std::string schema_retry_message(const std::vector<std::string>& errors);

}  // namespace pellar::agent::llm
