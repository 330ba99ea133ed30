#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::anomaly_detection::core {

// The texts of a mined rule's conditions: the boolean expression over backquoted columns
// that the pandas logic test evaluates ("not (antecedent) or (consequent)"), the readable
// conditions of the rule descriptions, and the descriptions themselves. Features arrive
// with their values already written: numbers, booleans and texts as a rule writes them.

/// A category of a condition: a text (`is_text`) or any other value, in its written form.
struct TextValue {
  bool is_text = false;
  std::string text;
};

/// A condition as the texts read it.
struct TextFeature {
  std::string name;
  std::string dtype;                  // "cat", "float" or "int"
  std::vector<TextValue> categories;  // a categorical condition's values
  std::string categories_json;        // the JSON list of two or more categories (logical form)
  std::string min_text, max_text;     // a numeric condition's bounds
};

/// The logical form of one condition: "`c` == v", "`c` in [..]" or "low <= `c` <= high"; a
/// text category is written as a JSON string.
std::string logical_condition(const TextFeature& feature);

/// "not (" + antecedent terms + ") or (" + consequent terms + ")", terms joined by " and ".
std::string logical_expression(const std::vector<TextFeature>& antecedent, const std::vector<TextFeature>& consequent);

/// The readable conditions joined by " & ": "(c in ["a", 1])" (single quotes written as
/// double ones) or "(c >= low & c <= high)".
std::string readable_condition(const std::vector<TextFeature>& features);

/// The description of a rule's data-pattern test.
std::string pattern_test_description(const std::string& antecedent, const std::string& consequent,
                                     const std::string& confidence, const std::string& support);

/// The value part of a conditional expectation's description: the categories' text, or
/// the bounds of a numeric condition.
std::string value_set_text(const std::string& categories);
std::string bounds_text(const std::string& min_text, const std::string& max_text);

/// The description of the conditional expectation of one consequent condition.
std::string conditional_expectation_description(const std::string& row_condition, const std::string& column,
                                                const std::string& condition_values, const std::string& confidence,
                                                const std::string& support);

}  // namespace pellar::engine::anomaly_detection::core
