#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/datasets/conditional_probs.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// The conditional target probabilities of many features of two samples: each feature's
// classes drawn once (by quantile bin or by value), then its two matrices of target-class
// shares and, when the caller gives its test, the p-value of its concept drift test. Features are drawn and
// tabulated on several threads; a feature whose classes cannot be drawn natively is left
// for the caller to class another way.

/// What one feature's classes are drawn from: both samples' numbers to bin, or both
/// samples' columns to class by value. `classes` holds the classes once drawn.
struct FeatureSamples {
  bool by_value = false;
  std::vector<double> first_numbers;
  std::vector<double> second_numbers;
  std::optional<TableColumn> first_column;
  std::optional<TableColumn> second_column;
  std::optional<PairClasses> classes;
};

/// A feature's matrices (target classes x feature classes, row-major) and p-value.
struct FeatureTables {
  /// False when the feature's classes were not drawn (nothing else is set then).
  bool drawn = false;
  /// False when the feature's samples and the target's do not have the same rows.
  bool rows_match = true;
  std::size_t feature_classes = 0;
  std::vector<double> first_matrix;
  std::vector<double> second_matrix;
  double pvalue = 0.0;
};

/// The concept drift test of a feature's classes against the target's: its p-value.
using ConceptTest = double (*)(const PairClasses& target, const PairClasses& feature);

/// Draws the classes of `samples` where its input allows: bins of the numbers, or the
/// value classes of two columns (which may decline them); the numbers are let go after.
void draw_feature_classes(FeatureSamples& samples, int number_of_bins);

/// The matrices and, given `pvalue_test` (null: none), the p-value of a feature's classes
/// against the target's classes.
FeatureTables feature_tables(const PairClasses& target, const PairClasses& feature, ConceptTest pvalue_test);

/// `draw_feature_classes` and `feature_tables` for every feature, on several threads; a
/// feature not drawn answers `drawn = false`. The first failure is raised after all ran.
std::vector<FeatureTables> draw_feature_tables(const PairClasses& target, std::span<FeatureSamples> features,
                                               int number_of_bins, ConceptTest pvalue_test);

/// Whether every value of a numeric column lies below 2^53 in magnitude, where integers
/// read as doubles keep their neighbours apart.
bool exact_as_doubles(const TableColumn& column);

}  // namespace pellar::core::datasets
