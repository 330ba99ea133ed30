/*
 * Walks a JSON value and its schema side by side and collects one line per mismatch, then turns
 * these lines into the text that asks the model for a new call. The recursion in `check` shares
 * one error list and extends a dotted path as it goes down, so findings come out in the order of
 * the walk. An empty list means that the value matches.
 */
#include "agent/llm/output_schema.hpp"

#include <nlohmann/json.hpp>

#include "common/str_cat.hpp"

namespace pellar::agent::llm {
namespace {

using json = nlohmann::ordered_json;

bool has_type(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  // A number written as 3.0 is parsed as floating point and fails here, while "number" below takes
  // both 3 and 3.0.
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  // A type name outside this list puts no limit on the value.
  return true;
}

std::string type_message(const std::string& type) {
  if (type == "object") return "Input should be a valid dictionary";
  if (type == "array") return "Input should be a valid list";
  if (type == "string") return "Input should be a valid string";
  if (type == "integer") return "Input should be a valid integer";
  if (type == "number") return "Input should be a valid number";
  if (type == "boolean") return "Input should be a valid boolean";
  if (type == "null") return "Input should be None";
  return "Input is not valid";
}

std::string place(const std::string& path) { return path.empty() ? "(root)" : path; }

std::string join(const std::string& path, const std::string& part) { return path.empty() ? part : path + "." + part; }

void check(const json& value, const json& schema, const std::string& path, std::vector<std::string>& errors) {
  // A schema that is not an object accepts any value; the `find` and `value` calls below rely on
  // having an object.
  if (!schema.is_object()) return;
  if (auto any = schema.find("anyOf"); any != schema.end() && any->is_array()) {
    for (const json& option : *any) {
      // Each option gets its own list, so the findings of a failed option never reach the caller.
      // The first option without findings settles the value.
      std::vector<std::string> inner;
      check(value, option, path, inner);
      if (inner.empty()) return;
    }
    errors.push_back(place(path) + ": Input matches none of the allowed forms");
    return;
  }
  if (auto type = schema.find("type"); type != schema.end() && type->is_string()) {
    std::string name = type->get<std::string>();
    if (!has_type(value, name)) {
      errors.push_back(place(path) + ": " + type_message(name));
      // Stops at a wrong type, since findings about the members of such a value would only add
      // noise.
      return;
    }
  }
  if (value.is_object()) {
    const json properties = schema.value("properties", json::object());
    if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
      for (const json& name : *required) {
        if (name.is_string() && !value.contains(name.get<std::string>())) {
          // The path names the missing field, not its parent: a missing `object_id` in the first
          // item of `code_fixes` reads "code_fixes.0.object_id: Field required".
          errors.push_back(join(path, name.get<std::string>()) + ": Field required");
        }
      }
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto property = properties.find(it.key());
      if (property != properties.end()) {
        check(*it, *property, join(path, it.key()), errors);
      } else if (schema.value("additionalProperties", json(true)) == json(false)) {
        errors.push_back(join(path, it.key()) + ": Extra inputs are not permitted");
      }
    }
  } else if (value.is_array()) {
    if (auto items = schema.find("items"); items != schema.end()) {
      for (std::size_t i = 0; i < value.size(); ++i) check(value[i], *items, join(path, std::to_string(i)), errors);
    }
  }
}

}  // namespace

std::vector<std::string> schema_errors(const json& value, const json& schema) {
  std::vector<std::string> errors;
  check(value, schema, "", errors);
  return errors;
}

std::string schema_retry_message(const std::vector<std::string>& errors) {
  std::string text = common::str_cat(errors.size(), errors.size() == 1 ? " validation error:" : " validation errors:");
  for (const std::string& error : errors) text += "\n" + error;
  text += "\n\nFix the errors and try again.";
  return text;
}

}  // namespace pellar::agent::llm
