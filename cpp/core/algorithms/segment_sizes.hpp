#pragma once

namespace pellar::core::algorithms {

/// The smallest segment the bias-source and leakage scans and the bias-source identification take
/// where none is given: 2 % of the rows they segment (the training rows, else the validation
/// rows), not rounded. A segment below it is a low-volume group.
constexpr double default_minimum_segment(double segmented_rows) { return 0.02 * segmented_rows; }

}  // namespace pellar::core::algorithms
