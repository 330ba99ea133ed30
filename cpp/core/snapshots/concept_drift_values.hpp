#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/datasets/conditional_probs.hpp"
#include "core/measures/drift_kernels.hpp"

namespace pellar::core::snapshots {

// The concept-drift scan's numbers for one feature: the target's distribution within each
// feature class in the base and the comparison sample, compared class by class with each
// built-in concept measure, and the feature's test of whether the change is more than chance.

using measures::ConceptMeasure;

/// One feature's value of each measure (in the order asked) and its test's p-value.
struct ConceptFeatureValues {
  std::vector<double> values;
  double pvalue = 1.0;
};

/// The value a concept measure reports over a feature's classes, compared in class order:
/// the first class's value as measured, every later NaN taken as 0, and a later value
/// replacing the running one unless the running one is larger (a NaN running value is always
/// replaced). None when the first class's value stands; else the largest value.
std::optional<double> largest_class_value(double first, std::span<const double> later);

/// The largest per-class value (`largest_class_value`) of each measure over the feature's
/// classes, where the class columns of the two conditional matrices are compared in class
/// order. With no class the value is NaN. `target` and `feature` must class the same rows of both samples (else
/// InvalidArgument).
ConceptFeatureValues concept_feature_values(const datasets::PairClasses& target, const datasets::PairClasses& feature,
                                            std::span<const ConceptMeasure> kinds);

}  // namespace pellar::core::snapshots
