/*
 * Reads minimum and maximum bounds out of recommendation texts, tests values against a bound, and
 * words the violations. Parsing first looks for the two exact threshold phrases and falls back to
 * keywords and bare numbers when either is absent.
 */
#include "engine/anomaly_detection/data_firewall/threshold_text.hpp"

#include "common/value_text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace pellar::engine::anomaly_detection::data_firewall {
namespace {

// These phrases, with their colon and trailing space, must match the recommendation text exactly,
// or parsing falls back to the keywords.
constexpr std::string_view kMinimumPhrase = "Minimum threshold for outliers: ";
constexpr std::string_view kMaximumPhrase = "Maximum threshold for outliers: ";

std::string lowered(std::string_view text) {
  std::string out(text);
  // Taking the character as unsigned matters because `std::tolower` is undefined for negative
  // values, which non-ASCII bytes can have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

/// The number written right after `phrase` (the first occurrence), when one is there.
std::optional<double> number_after(const std::string& text, std::string_view phrase) {
  const std::size_t at = text.find(phrase);
  if (at == std::string::npos) return std::nullopt;
  // The anchor demands a number directly after the phrase, so a word there gives no bound. "inf"
  // and "nan" are accepted, and `strtod` reads both.
  static const std::regex number(R"(^([-+]?((\d+\.?\d*|\.\d+)([eE][-+]?\d+)?|inf|nan)))");
  std::smatch match;
  const std::string rest = text.substr(at + phrase.size());
  if (!std::regex_search(rest, match, number)) return std::nullopt;
  return std::strtod(match.str(1).c_str(), nullptr);
}

}  // namespace

Thresholds parse_thresholds(std::string_view text) {
  const std::string whole(text);
  Thresholds thresholds;
  if (whole.find(kMinimumPhrase) != std::string::npos && whole.find(kMaximumPhrase) != std::string::npos) {
    thresholds.min = number_after(whole, kMinimumPhrase);
    thresholds.max = number_after(whole, kMaximumPhrase);
    // Returns even if one of the numbers could not be read; that bound stays unset and the
    // keywords are not tried.
    return thresholds;
  }
  static const std::regex numeral(R"([-+]?\d*\.\d+|\d+)");
  std::vector<double> numerals;
  for (auto it = std::sregex_iterator(whole.begin(), whole.end(), numeral); it != std::sregex_iterator(); ++it) {
    numerals.push_back(std::strtod(it->str().c_str(), nullptr));
  }
  if (numerals.empty()) return thresholds;
  const std::string lower = lowered(text);
  // The keyword describes the outlying values, so "below 3" makes 3 the minimum and "above 100"
  // makes 100 the maximum.
  if (lower.find("below") != std::string::npos) thresholds.min = numerals[0];
  if (lower.find("above") != std::string::npos) thresholds.max = numerals[0];
  // Overrides the two rules above: "between 2.5 and 10" gives a minimum of 2.5 and a maximum of
  // 10.
  if (lower.find("between") != std::string::npos && numerals.size() >= 2) {
    thresholds.min = numerals[0];
    thresholds.max = numerals[1];
  }
  if (whole.find("Minimum threshold") != std::string::npos && whole.find("Maximum threshold") != std::string::npos &&
      numerals.size() >= 2) {
    thresholds.min = numerals[0];
    thresholds.max = numerals[1];
  }
  return thresholds;
}

// The comparison is strict and false for NaN, so missing values and an empty span never count as
// beyond.
bool any_beyond(std::span<const double> values, double bound, bool below) {
  return std::any_of(values.begin(), values.end(), [&](double value) { return below ? value < bound : value > bound; });
}

std::string violation_text(const std::string& feature, double bound, bool below) {
  std::string out =
      "Feature '" + feature +
      (below ? "' has values below the minimum threshold of " : "' has values above the maximum threshold of ");
  common::append_float_text(out, bound);
  return out + ".";
}

// Puts each violation on its own line under the heading, in the order given.
std::string validation_failure(const std::vector<std::string>& violations) {
  std::string message = "Data validation failed:";
  for (const std::string& violation : violations) message += "\n" + violation;
  return message;
}

}  // namespace pellar::engine::anomaly_detection::data_firewall
