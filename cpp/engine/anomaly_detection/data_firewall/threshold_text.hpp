#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::anomaly_detection::data_firewall {

// How the threshold guardian reads the bounds of one recommendation text. A numerical
// outlier recommendation ("... Minimum threshold for outliers: <a>, Maximum threshold for
// outliers: <b>.") gives exactly the two numbers that follow those phrases, sign and
// exponent included. Any other text is read by its keywords: the numerals of the text
// (a signed decimal with a point, or a run of digits), then "below" sets the minimum and
// "above" the maximum to the first numeral, and "between" or both phrases "Minimum
// threshold" and "Maximum threshold" set both from the first two.

struct Thresholds {
  std::optional<double> min;
  std::optional<double> max;
};

Thresholds parse_thresholds(std::string_view text);

/// Whether any value lies strictly below `bound` (`below`) or strictly above it; a missing
/// (NaN) value never does.
bool any_beyond(std::span<const double> values, double bound, bool below);

/// The sentence of one violated bound: "Feature 'x' has values below the minimum threshold
/// of 0.5." (or above the maximum), the bound written as the interpreter writes a float.
std::string violation_text(const std::string& feature, double bound, bool below);

/// The message of a failed validation: "Data validation failed:" and one violation a line.
std::string validation_failure(const std::vector<std::string>& violations);

}  // namespace pellar::engine::anomaly_detection::data_firewall
