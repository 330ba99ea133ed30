/*
 * Turns each feature's samples into classes, then into one matrix of target shares per sample and
 * an optional p-value. Work is split by feature: a thread writes only its own entries of
 * `features` and `outputs`, and reads the shared target classes without changing them.
 */
#include "core/datasets/conditional_tables.hpp"

#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>

#include "common/parallel.hpp"

namespace pellar::core::datasets {

void draw_feature_classes(FeatureSamples& samples, int number_of_bins) {
  // The numbers are emptied below, so binning again would replace good classes with ones that have
  // no rows.
  if (samples.classes) return;
  if (!samples.by_value) {
    samples.classes = binned_classes(samples.first_numbers, samples.second_numbers, number_of_bins);
  } else if (samples.first_column && samples.second_column) {
    samples.classes = value_classes(*samples.first_column, *samples.second_column);
  }
  samples.first_numbers = {};
  samples.second_numbers = {};
}

FeatureTables feature_tables(const PairClasses& target, const PairClasses& feature, ConceptTest pvalue_test) {
  FeatureTables out;
  out.drawn = true;
  out.feature_classes = feature.classes;
  out.rows_match = feature.first.index.size() == target.first.index.size() &&
                   feature.second.index.size() == target.second.index.size();
  // `conditional_matrix` walks both indexes row by row under the target's length, so a shorter
  // feature index would be read past its end.
  if (!out.rows_match) return out;
  const auto target_classes = static_cast<std::int64_t>(target.classes);
  out.first_matrix = conditional_matrix(target.first.index, feature.first.index, feature.first.counts, target_classes);
  out.second_matrix =
      conditional_matrix(target.second.index, feature.second.index, feature.second.counts, target_classes);
  if (pvalue_test != nullptr) out.pvalue = pvalue_test(target, feature);
  return out;
}

std::vector<FeatureTables> draw_feature_tables(const PairClasses& target, std::span<FeatureSamples> features,
                                               int number_of_bins, ConceptTest pvalue_test) {
  std::vector<FeatureTables> outputs(features.size());
  std::exception_ptr failure;
  std::mutex failure_lock;
  common::parallel_blocks(features.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      try {
        draw_feature_classes(features[k], number_of_bins);
        if (features[k].classes) outputs[k] = feature_tables(target, *features[k].classes, pvalue_test);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        // Caught per feature so the rest of the block still runs; the failure kept is the first in
        // time, not the lowest k.
        if (!failure) failure = std::current_exception();
      }
    }
  });
  if (failure) std::rethrow_exception(failure);
  return outputs;
}

bool exact_as_doubles(const TableColumn& column) {
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    // 2^53 itself is refused because 2^53 + 1 rounds to the same double. NaN compares false and
    // passes.
    if (std::fabs(column.number(row)) >= 9007199254740992.0) return false;
  }
  return true;
}

}  // namespace pellar::core::datasets
