#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellar::engine::anomaly_detection::interpreters {

// The findings and advice texts that the result interpreters and the data firewall write
// about anomaly-test results, and the decisions behind them. Values arrive already in their
// text form (the caller writes each one as the interpreter's `str` does); shares and
// correlations arrive as numbers and are written here with their fixed decimals.

/// A finding: whether it reports something, and its sentence.
struct Finding {
  bool decision = false;
  std::string text;
  bool operator==(const Finding&) const = default;
};

/// The outlier share, in percent, of `count` outliers among `rows` rows (0 without rows).
double outlier_percentage(double count, std::int64_t rows);

/// The `mostly` of a range expectation for an outlier share in percent (never below 0).
double outlier_mostly(double percentage);

/// The outlier finding of a univariate test: none, or how many and which share.
Finding outlier_finding(bool none, const std::string& count, const std::string& column, const std::string& test,
                        double percentage);

/// The pattern finding of a regularity test.
Finding pattern_finding(bool detected, const std::string& column, const std::string& test);

/// "Expect column 'c' values to be between <lower> and <upper> based on <test>."
std::string range_description(const std::string& column, const std::string& lower, const std::string& upper,
                              const std::string& test);

/// Whether one type dominates: its share (percent) reaches `mostly_threshold` x 100.
bool type_dominates(double percentage, double mostly_threshold);

/// The finding of the dominant-type interpreter.
Finding dominance_finding(bool dominant, const std::string& column, const std::string& type, double percentage);

/// "Expect column 'c' to contain values of type 't' based on Dominant Type Test."
std::string type_description(const std::string& column, const std::string& type);

/// The finding of the missing-values interpreter.
Finding missing_finding(bool none_missing, const std::string& column, const std::string& count);

/// The range "[low, high]" of a numeric-range recommendation.
std::string range_text(const std::string& low, const std::string& high);

/// The findings of the numeric-range interpreter: all positive, within a range, or neither
/// (then the default range of (-10, 10) is assumed).
Finding positive_finding(const std::string& column);
Finding within_range_finding(const std::string& column, const std::string& range);
Finding default_range_finding(const std::string& column);

/// The finding of the date-range interpreter; `unique` is the text of the distinct outlier
/// values, `lower` and `upper` the calendar dates of the bounds.
Finding date_range_finding(std::size_t count, const std::string& column, const std::string& lower,
                           const std::string& upper, const std::string& unique);

/// What a correlation warning advises beyond the warning itself.
enum class CorrelationAdvice { kNone, kRedundancy, kLeakage };

/// The advice for a highly correlated pair: redundancy when both columns are input
/// features, leakage when one is the target, nothing otherwise.
CorrelationAdvice correlation_advice(bool both_inputs, bool target_in_pair);

/// "Warning: High correlation detected between 'a' and 'b' (Correlation: 0.950)." and its
/// advice; `target` and `other` are read for the leakage advice only.
std::string correlation_warning(const std::string& first, const std::string& second, double value,
                                CorrelationAdvice advice, const std::string& target = {},
                                const std::string& other = {});

/// The text of one feature of the feature-anomaly interpreter; `reported` is the text of
/// the reported outlier values.
std::string feature_outliers_text(bool any, const std::string& feature, const std::string& count,
                                  const std::string& reported);

/// The smallest and largest outlier value of a feature, in their text forms.
struct Extremes {
  std::string minimum;
  std::string maximum;
};

/// The data firewall's outlier recommendation: the extreme outlier values, or none.
std::string outlier_threshold_text(const std::string& feature, const std::optional<Extremes>& extremes);

/// The data firewall's advice on a column's value types.
enum class TypeAdvice { kConformity, kCategorical, kConsistent };

/// A mixed column whose dominant type holds more than 70% of the values gets a conformity
/// test, another mixed column is read as categorical; `percentage` is read for a mixed
/// column only.
TypeAdvice type_advice(bool mixed, double percentage);

/// The text of the advice; `unique` (the text of the list of types) is read for a
/// categorical advice only, `dominant` for the two others, `percentage` for a conformity one.
std::string type_recommendation(TypeAdvice advice, const std::string& feature, const std::string& dominant,
                                double percentage, const std::string& unique);

/// The data firewall's warning about date outliers.
std::string date_outliers_warning(const std::string& count, const std::string& feature, const std::string& lower,
                                  const std::string& upper);

}  // namespace pellar::engine::anomaly_detection::interpreters
