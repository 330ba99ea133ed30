#include "core/snapshots/concept_drift_values.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/errors.hpp"
#include "core/algorithms/concept_significance.hpp"
#include "core/measures/drift_kernels.hpp"

namespace pellar::core::snapshots {
namespace {

// Column `j` of a row-major matrix of `rows` rows and `columns` columns.
void column_of(const std::vector<double>& matrix, std::size_t rows, std::size_t columns, std::size_t j,
               std::vector<double>& out) {
  out.resize(rows);
  for (std::size_t t = 0; t < rows; ++t) out[t] = matrix[t * columns + j];
}

}  // namespace

ConceptFeatureValues concept_feature_values(const datasets::PairClasses& target, const datasets::PairClasses& feature,
                                            std::span<const ConceptMeasure> kinds) {
  if (feature.first.index.size() != target.first.index.size() ||
      feature.second.index.size() != target.second.index.size()) {
    throw common::InvalidArgument("The target and feature labels must cover the same rows.");
  }
  const auto target_classes = static_cast<std::int64_t>(target.classes);
  const std::vector<double> base =
      datasets::conditional_matrix(target.first.index, feature.first.index, feature.first.counts, target_classes);
  const std::vector<double> comparison =
      datasets::conditional_matrix(target.second.index, feature.second.index, feature.second.counts, target_classes);
  ConceptFeatureValues result;
  std::vector<double> base_column;
  std::vector<double> comparison_column;
  for (const ConceptMeasure measure : kinds) {
    double running = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t j = 0; j < feature.classes; ++j) {
      column_of(base, target.classes, feature.classes, j, base_column);
      column_of(comparison, target.classes, feature.classes, j, comparison_column);
      double value = measures::concept_measure(measure, base_column, comparison_column);
      if (j == 0) {
        running = value;
        continue;
      }
      if (std::isnan(value)) value = 0.0;
      if (!(running > value)) running = value;
    }
    result.values.push_back(running);
  }
  result.pvalue = algorithms::concept_drift_pvalue(
      algorithms::class_counts(target.first.index, feature.first.index, target.classes, feature.classes),
      algorithms::class_counts(target.second.index, feature.second.index, target.classes, feature.classes));
  return result;
}

}  // namespace pellar::core::snapshots
