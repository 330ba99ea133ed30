#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "core/datasets/bin_breakpoints.hpp"
#include "core/datasets/conditional_tables.hpp"

namespace pellar::core::datasets::py {

// Distribution helpers over two datasets, read through the dataset interface: common
// histogram edges and conditional target probabilities.

/// The key under which the binder holds the bound `calculate_histogram_bin_breakpoints`.
inline constexpr const char* kHistogramBreakpointsKey = "datasets.calculate_histogram_bin_breakpoints";

/// The key under which the binder holds the bound `calculate_conditional_probs` (a caller
/// that finds another function in the utilities module knows it was replaced).
inline constexpr const char* kConditionalProbsKey = "datasets.calculate_conditional_probs";

/// `calculate_histogram_bin_breakpoints(base_dataset, comparison_dataset, feature_name,
/// method="scott")`: a float64 NumPy array of edges.
nb::object calculate_histogram_bin_breakpoints(nb::handle base_dataset, nb::handle comparison_dataset,
                                               nb::handle feature_name, const std::string& method);

/// A data backend's statistics of the finite values of feature `feature_name` of two of its
/// datasets, for `samples` rows in all (the edges of a feature holding an infinite cell); none
/// for datasets of another kind.
using FiniteStatisticsReader = std::optional<CombinedFeatureStatistics> (*)(nb::handle base_dataset,
                                                                            nb::handle comparison_dataset,
                                                                            nb::handle feature_name,
                                                                            std::int64_t samples);
/// Installed by a backend when its package is imported.
void set_finite_statistics_reader(FiniteStatisticsReader reader);

/// `calculate_conditionals_from_counter(target_counter, feature_counter, target_values,
/// feature_values)`: the (target classes x feature classes) matrix of shares.
nb::object calculate_conditionals_from_counter(nb::handle target_counter, nb::handle feature_counter,
                                               nb::handle target_values, nb::handle feature_values);

/// `calculate_conditional_probs(base_dataset, comparison_dataset, number_of_bins=10)`:
/// {feature: (base matrix, comparison matrix)}; both matrices of a feature always have
/// the same classes. A dataset without rows is refused with a ValueError naming it.
nb::dict calculate_conditional_probs(nb::handle base_dataset, nb::handle comparison_dataset, int number_of_bins);

/// {feature: p-value} of each feature's concept drift test `pvalue_test` on the classes of
/// `calculate_conditional_probs`, in its order of features.
nb::dict concept_drift_pvalues(nb::handle base_dataset, nb::handle comparison_dataset, int number_of_bins,
                               ConceptTest pvalue_test);

/// The tables of `calculate_conditional_probs` and, given `pvalue_test` (null: none), the
/// p-values of `concept_drift_pvalues` (else an empty mapping), from one pass over the two
/// datasets.
struct ConditionalTables {
  nb::dict tables;
  nb::dict pvalues;
};
ConditionalTables conditional_tables(nb::handle base_dataset, nb::handle comparison_dataset, int number_of_bins,
                                     ConceptTest pvalue_test);

}  // namespace pellar::core::datasets::py
