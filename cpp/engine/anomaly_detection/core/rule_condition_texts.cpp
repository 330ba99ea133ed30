/*
 * Writes conditions, rule expressions and descriptions by joining texts; values arrive already
 * written, so nothing here formats a number. The logical form puts columns in backticks and
 * escapes a single text category as JSON, while the readable form does neither. The bounds and
 * value-set texts end in the line break that conditional_expectation_description relies on.
 */
#include "engine/anomaly_detection/core/rule_condition_texts.hpp"

#include <algorithm>

#include "common/json_text.hpp"

namespace pellar::engine::anomaly_detection::core {
namespace {

// A text between double quotes; backslashes, quotes and control characters escaped as JSON
// escapes them, every other character as it is.
std::string quoted_text(const std::string& text) {
  std::string out;
  common::append_json_string_unicode(out, text);
  return out;
}

std::string side_terms(const std::vector<TextFeature>& features) {
  std::string out;
  for (const TextFeature& feature : features) {
    if (!out.empty()) out += " and ";
    out += "(" + logical_condition(feature) + ")";
  }
  return out;
}

std::string readable_term(const TextFeature& feature) {
  if (feature.dtype != "cat") {
    return "(" + feature.name + " >= " + feature.min_text + " & " + feature.name + " <= " + feature.max_text + ")";
  }
  std::string joined;
  for (const TextValue& category : feature.categories) {
    if (!joined.empty()) joined += ", ";
    joined += category.is_text ? "\"" + category.text + "\"" : category.text;
  }
  std::string condition = "(" + feature.name + " in [" + joined + "])";
  // Runs over the whole condition, so single quotes in the column name change as well.
  std::replace(condition.begin(), condition.end(), '\'', '"');
  return condition;
}

}  // namespace

std::string logical_condition(const TextFeature& feature) {
  const std::string column = "`" + feature.name + "`";
  if (feature.dtype != "cat") return feature.min_text + " <= " + column + " <= " + feature.max_text;
  // The JSON list wins when it is set. Without it only the first category is written, so a caller
  // with two or more must fill `categories_json`.
  if (!feature.categories_json.empty()) return column + " in " + feature.categories_json;
  if (feature.categories.empty()) return column + " in []";
  const TextValue& only = feature.categories.front();
  return column + " == " + (only.is_text ? quoted_text(only.text) : only.text);
}

std::string logical_expression(const std::vector<TextFeature>& antecedent, const std::vector<TextFeature>& consequent) {
  // This is "antecedent implies consequent": a row that fails the antecedent passes. The outer
  // parentheses make `not` cover all joined terms, as in not ((18 <= `age` <= 65) and (`city` ==
  // "Rome")) or ((`paid` == True)).
  return "not (" + side_terms(antecedent) + ") or (" + side_terms(consequent) + ")";
}

std::string readable_condition(const std::vector<TextFeature>& features) {
  std::string out;
  for (const TextFeature& feature : features) {
    if (!out.empty()) out += " & ";
    out += readable_term(feature);
  }
  return out;
}

std::string pattern_test_description(const std::string& antecedent, const std::string& consequent,
                                     const std::string& confidence, const std::string& support) {
  return "When " + antecedent + ", expect " + consequent + ". Confidence: " + confidence + ", Support: " + support +
         ".";
}

std::string value_set_text(const std::string& categories) { return categories + "\n"; }

std::string bounds_text(const std::string& min_text, const std::string& max_text) {
  return "min-> " + min_text + ", max-> " + max_text + " \n";
}

std::string conditional_expectation_description(const std::string& row_condition, const std::string& column,
                                                const std::string& condition_values, const std::string& confidence,
                                                const std::string& support) {
  // No separator stands before "Confidence" because `condition_values` brings its own line break:
  // bounds_text turns 18.0 and 65.0 into "min-> 18.0, max-> 65.0", a space and a newline.
  return "When " + row_condition + ", expect " + column +
         " to satisfy the condition. Condition -> value_set: " + condition_values + "Confidence: " + confidence +
         ", Support: " + support + ".";
}

}  // namespace pellar::engine::anomaly_detection::core
