#pragma once

namespace pellar::core::measures {

// The one threshold rule of the library: on which side of a bound a value lies. The scan
// engine judges values against the two bounds of an interval with it, the segment trees
// and the issue trees decide whether a node's score is beyond their threshold with it, and
// the EDA search whether a segment's significance is. A NaN value or bound is on neither
// side: it is never beyond a bound and never admitted by one.

/// The side of a bound that a value is tested on: a lower bound is crossed by smaller
/// values, an upper bound by larger ones.
enum class TestedSide { kLower, kUpper };

/// Whether `value` lies strictly beyond `bound`: below a lower bound, above an upper one.
constexpr bool beyond(double value, double bound, TestedSide side) {
  return side == TestedSide::kLower ? value < bound : value > bound;
}

/// Whether `bound` admits `value`: at or above a lower bound, at or below an upper one.
constexpr bool admitted(double value, double bound, TestedSide side) {
  return side == TestedSide::kLower ? value >= bound : value <= bound;
}

/// The side of a threshold that a score is tested on when larger scores are worse
/// (`maximize`) or smaller ones are (a p-value, a significance).
constexpr TestedSide worse_side(bool maximize) { return maximize ? TestedSide::kUpper : TestedSide::kLower; }

}  // namespace pellar::core::measures
