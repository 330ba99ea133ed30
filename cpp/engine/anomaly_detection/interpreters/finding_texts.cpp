/*
 * Turns anomaly-test numbers and ready-made text fragments into findings, advice and expectation
 * descriptions. Small deciding functions (shares, dominance, correlation and type advice) stand
 * apart from the functions that compose sentences, so a caller decides first and then passes the
 * decision in with the texts. The composing functions do not check that the decision agrees with
 * the other arguments. Nothing here keeps state: a result depends on the arguments alone.
 */
#include "engine/anomaly_detection/interpreters/finding_texts.hpp"

#include <algorithm>

#include "common/value_text.hpp"

namespace pellar::engine::anomaly_detection::interpreters {
namespace {

// Adds the quotes without escaping, so a name that itself holds a single quote goes into the
// sentence unchanged.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// The count is already a double, so no integer division takes place: 3 outliers among 200 rows
// give 1.5. The result is not capped at 100; a count above the row count passes through.
double outlier_percentage(double count, std::int64_t rows) {
  // A frame without rows has no outlier share to speak of: 0.0 rather than a division by zero.
  return rows == 0 ? 0.0 : count / static_cast<double>(rows) * 100.0;
}

// A share of 2.5 percent gives 0.975. A share above 100 would turn negative and is raised to 0,
// while a NaN share stays NaN, because std::max returns its first argument when the comparison is
// false.
double outlier_mostly(double percentage) { return std::max(1.0 - percentage / 100.0, 0.0); }

// `none` alone chooses the sentence and the decision. The caller must derive it from the same
// count it passes as text, or the two will contradict each other.
Finding outlier_finding(bool none, const std::string& count, const std::string& column, const std::string& test,
                        double percentage) {
  if (none) return {false, "No outliers detected in column " + quoted(column) + " using " + test + "."};
  return {true, count + " outliers detected in column " + quoted(column) + " using " + test + ". This represents " +
                    common::fixed_text(percentage, 2) + "% of the total data points."};
}

Finding pattern_finding(bool detected, const std::string& column, const std::string& test) {
  if (detected) return {true, "Pattern detected in column " + quoted(column) + " using " + test + "."};
  return {false, "No clear pattern detected in column " + quoted(column) + " using " + test + "."};
}

// The bounds go in exactly as passed, with no check of their order or presence, so an absent bound
// shows as whatever text the caller made of it.
std::string range_description(const std::string& column, const std::string& lower, const std::string& upper,
                              const std::string& test) {
  return "Expect column " + quoted(column) + " values to be between " + lower + " and " + upper + " based on " + test +
         ".";
}

// A share equal to the threshold is enough: 75.0 percent against 0.75 dominates. The share is in
// percent and the threshold a fraction, hence the factor. A NaN on either side compares false and
// so gives no dominance.
bool type_dominates(double percentage, double mostly_threshold) { return percentage >= mostly_threshold * 100.0; }

// Without dominance neither the type nor the share is read, so the caller may pass an empty type.
Finding dominance_finding(bool dominant, const std::string& column, const std::string& type, double percentage) {
  if (!dominant) return {false, "Column " + quoted(column) + " has no dominant type exceeding the mostly threshold."};
  return {true, "Column " + quoted(column) + " has a dominant type " + quoted(type) + ", representing " +
                    common::fixed_text(percentage, 2) + "% of the data."};
}

std::string type_description(const std::string& column, const std::string& type) {
  return "Expect column " + quoted(column) + " to contain values of type " + quoted(type) +
         " based on Dominant Type Test.";
}

// The decision is true when the column is complete, whereas in `outlier_finding` true stands for
// outliers found. Callers must not read the two flags alike.
Finding missing_finding(bool none_missing, const std::string& column, const std::string& count) {
  if (none_missing) return {true, "Column " + quoted(column) + " has no missing values."};
  return {false, "Column " + quoted(column) + " has " + count + " missing values."};
}

std::string range_text(const std::string& low, const std::string& high) { return "[" + low + ", " + high + "]"; }

Finding positive_finding(const std::string& column) {
  return {true, "All values in column " + quoted(column) + " are positive. Consider using a cutoff threshold of >0."};
}

Finding within_range_finding(const std::string& column, const std::string& range) {
  return {true, "Values in column " + quoted(column) + " are within the range " + range +
                    ". Consider filtering out values outside this range or setting new bounds if appropriate."};
}

// The range is written out in the sentence. `interpret_numeric_range` records the same -10 and 10
// in its summary, so the two have to change together.
Finding default_range_finding(const std::string& column) {
  return {true, "No 'all_positive' attribute or explicit min/max range found for column " + quoted(column) +
                    ". Assuming default range of (-10, 10). Consider validating or setting specific range bounds."};
}

// `count` includes repeated dates while `unique` names each distinct one, so the number in the
// sentence can exceed the length of the list. With a count of zero `unique` is not read.
Finding date_range_finding(std::size_t count, const std::string& column, const std::string& lower,
                           const std::string& upper, const std::string& unique) {
  if (count == 0) {
    return {false, "No date outliers detected in column " + quoted(column) + " within the range of " + lower + " to " +
                       upper + "."};
  }
  return {true, std::to_string(count) + " date outliers detected in column " + quoted(column) +
                    " outside the range of " + lower + " to " + upper + ". Unique outlier values: " + unique +
                    ". Consider adding a filter to exclude these dates or investigate why these dates are present."};
}

// Redundancy is tested first, so a pair of input features gets that advice even when one of them
// is also the target.
CorrelationAdvice correlation_advice(bool both_inputs, bool target_in_pair) {
  if (both_inputs) return CorrelationAdvice::kRedundancy;
  return target_in_pair ? CorrelationAdvice::kLeakage : CorrelationAdvice::kNone;
}

std::string correlation_warning(const std::string& first, const std::string& second, double value,
                                CorrelationAdvice advice, const std::string& target, const std::string& other) {
  std::string text = "Warning: High correlation detected between " + quoted(first) + " and " + quoted(second) +
                     " (Correlation: " + common::fixed_text(value, 3) + ").";
  // With kNone neither branch applies and the warning sentence stands alone.
  if (advice == CorrelationAdvice::kRedundancy) {
    text += " Consider removing one of these features (" + first + " or " + second +
            ") from the input features to avoid redundancy.";
  } else if (advice == CorrelationAdvice::kLeakage) {
    text += " Check for potential data leakage as " + quoted(target) + " (target variable) is highly correlated with " +
            other + ".";
  }
  return text;
}

std::string feature_outliers_text(bool any, const std::string& feature, const std::string& count,
                                  const std::string& reported) {
  if (!any) return "No outliers detected for feature " + quoted(feature) + ".";
  return "Feature " + quoted(feature) + " has " + count + " outliers. Extreme outlier values: " + reported + ".";
}

// An empty optional means no outliers; an engaged one must hold both texts, since both are written
// without a further check.
std::string outlier_threshold_text(const std::string& feature, const std::optional<Extremes>& extremes) {
  if (!extremes) return "For feature " + quoted(feature) + ": No outliers detected.";
  return "For feature " + quoted(feature) + ": Minimum threshold for outliers: " + extremes->minimum +
         ", Maximum threshold for outliers: " + extremes->maximum + ".";
}

TypeAdvice type_advice(bool mixed, double percentage) {
  if (!mixed) return TypeAdvice::kConsistent;
  return percentage > 70.0 ? TypeAdvice::kConformity : TypeAdvice::kCategorical;
}

std::string type_recommendation(TypeAdvice advice, const std::string& feature, const std::string& dominant,
                                double percentage, const std::string& unique) {
  // There is no default case, so compilers that check enum switches can point here when an
  // enumerator is added.
  switch (advice) {
    case TypeAdvice::kConformity:
      return "Feature " + quoted(feature) + " has a dominant type " + quoted(dominant) + " appearing in " +
             common::fixed_text(percentage, 2) +
             "% of the data. Consider adding a type conformity test to ensure all values in " + quoted(feature) +
             " match the " + quoted(dominant) + " type.";
    case TypeAdvice::kCategorical:
      return "Feature " + quoted(feature) + " has mixed types: " + unique +
             ". The data types are fairly balanced, consider treating " + quoted(feature) +
             " as a categorical variable.";
    case TypeAdvice::kConsistent:
      return "Feature " + quoted(feature) + " has consistent type " + quoted(dominant) +
             ". No type-related issues detected.";
  }
  // Each enumerator returns above; this covers a value outside the enumeration and gives the
  // function a result on every path.
  return {};
}

// There is no sentence for the case without outliers: a count of "0" would still read as a
// warning, so the caller decides whether to ask for one.
std::string date_outliers_warning(const std::string& count, const std::string& feature, const std::string& lower,
                                  const std::string& upper) {
  return "Warning: " + count + " outliers detected in " + quoted(feature) + ". Dates should be between " + lower +
         " and " + upper + ".";
}

}  // namespace pellar::engine::anomaly_detection::interpreters
