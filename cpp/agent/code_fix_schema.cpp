/*
 * Builds the JSON Schemas for three code-fix answers: a list of fixes per dataset, one fix alone,
 * and a fix reconciled from several. Each function takes no input and returns a fresh
 * ordered_json, whose keys keep the order written here, so moving an entry changes the dumped
 * text. A property name stands both under properties and in required, and the two must be changed
 * together.
 */
#include "agent/code_fix_schema.hpp"

#include <nlohmann/json.hpp>

namespace pellar::agent {

const char* const kCodeFixOutputDescription = "A data class representing the output of a code fix operation.";

nlohmann::ordered_json code_fix_output_schema() {
  using json = nlohmann::ordered_json;
  json single = {{"properties",
                  {{"object_id", {{"title", "Object Id"}, {"type", "integer"}}},
                   {"code_fix", {{"title", "Code Fix"}, {"type", "string"}}},
                   {"code_fix_description", {{"title", "Code Fix Description"}, {"type", "string"}}}}},
                 {"required", json::array({"object_id", "code_fix", "code_fix_description"})},
                 {"title", "SingleCodeFix"},
                 {"type", "object"}};
  // The item schema is copied in whole, so the result needs no reference or definitions section.
  // json::array fixes required as an array even with one name, leaving nothing to how nlohmann
  // reads bare braces.
  return {{"description", kCodeFixOutputDescription},
          {"properties", {{"code_fixes", {{"items", single}, {"title", "Code Fixes"}, {"type", "array"}}}}},
          {"required", json::array({"code_fixes"})},
          {"title", "CodeFixOutput"},
          {"type", "object"}};
}

const char* const kSingleFixOutputDescription =
    "A data class representing the output of a code fix operation.\n\n"
    "The record is validated when it is made and can be serialised to JSON.\n\n"
    "Attributes:\n"
    "    fixed_code: The corrected version of the code after applying fixes\n"
    "    fix_description: A description explaining what fixes were applied to the code";

// Shares the title CodeFixOutput with code_fix_output_schema though the fields differ, so the
// title alone can't tell the two apart.
nlohmann::ordered_json single_fix_output_schema() {
  using json = nlohmann::ordered_json;
  return {{"description", kSingleFixOutputDescription},
          {"properties",
           {{"fixed_code", {{"title", "Fixed Code"}, {"type", "string"}}},
            {"fix_description", {{"title", "Fix Description"}, {"type", "string"}}}}},
          {"required", json::array({"fixed_code", "fix_description"})},
          {"title", "CodeFixOutput"},
          {"type", "object"}};
}

nlohmann::ordered_json reconciled_code_fix_schema() {
  using json = nlohmann::ordered_json;
  // The json type must be named in the return, as a bare brace list gives a lambda no return type
  // to deduce.
  auto field = [](const char* title, const char* description, const char* type) {
    return json{{"description", description}, {"title", title}, {"type", type}};
  };
  return {
      {"properties",
       {{"object_id", field("Object Id", "Dataset's object id", "integer")},
        {"code_fix", field("Code Fix", "Code fix", "string")},
        {"code_fix_description", field("Code Fix Description", "Description of what the code fix does.", "string")},
        {"reconciliation_description",
         field("Reconciliation Description", "Description of how the different fixes were reconciled.", "string")}}},
      {"required", json::array({"object_id", "code_fix", "code_fix_description", "reconciliation_description"})},
      {"title", "ReconciledSingleCodeFix"},
      {"type", "object"}};
}

}  // namespace pellar::agent
