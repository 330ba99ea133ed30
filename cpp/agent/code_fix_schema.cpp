#include "agent/code_fix_schema.hpp"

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
  return {{"description", kCodeFixOutputDescription},
          {"properties", {{"code_fixes", {{"items", single}, {"title", "Code Fixes"}, {"type", "array"}}}}},
          {"required", json::array({"code_fixes"})},
          {"title", "CodeFixOutput"},
          {"type", "object"}};
}

}  // namespace pellar::agent
