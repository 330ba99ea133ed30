#pragma once

#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "core/datasets/conditional_probs.hpp"
#include "core/datasets/table.hpp"
#include "core/snapshots/concept_drift_values.hpp"

namespace pellar::core::snapshots {

// The columns of the concept-drift scan's native road on their way to their classes: a
// column of both datasets is classed by value (the target of a categorical task, a
// categorical feature) or binned from its numbers, and every feature's values are measured
// against the target's classes in parallel.

/// One column of both datasets: by value, or binned from numbers (date-times as their
/// nanoseconds, read by the caller into `base_numbers` and `comparison_numbers`).
struct ConceptColumn {
  const datasets::TableColumn* base = nullptr;
  const datasets::TableColumn* comparison = nullptr;
  bool by_value = false;
  std::span<const double> base_numbers;
  std::span<const double> comparison_numbers;
};

/// A column classed by value as the conditional probabilities class a sample's values: codes
/// over numbers (pandas' nullable numbers) as their numbers, codes over texts (pandas'
/// categories) as plain texts over the entries its rows use, any other column as it is; null
/// for codes over other values. A column made here is kept in `owned`.
const datasets::TableColumn* by_value_column(const datasets::TableColumn* column,
                                             std::deque<datasets::TableColumn>& owned);

/// Readies a column classed by value: false where its classes cannot be drawn natively
/// (date-times on either side, codes over values that are neither texts nor numbers).
bool prepare_by_value(ConceptColumn& column, std::deque<datasets::TableColumn>& owned);

/// Readies a column for its classes: by value (`prepare_by_value`), or its numbers read into
/// `base_numbers` and `comparison_numbers` (copies kept in `copies`). False for date-times on
/// one side only, or values that are neither numbers, date-times nor codes over numbers.
bool prepare_concept_column(ConceptColumn& column, std::deque<std::vector<double>>& copies,
                            std::deque<datasets::TableColumn>& owned);

/// A feature's column readied for its classes: classed by value when the base dataset names
/// it categorical (a date-time feature is binned all the same), else binned from its
/// numbers; none for a column missing on a side or one `prepare_concept_column` refuses.
std::optional<ConceptColumn> concept_feature_column(const datasets::TableColumn* base,
                                                    const datasets::TableColumn* comparison, bool categorical,
                                                    std::deque<std::vector<double>>& copies,
                                                    std::deque<datasets::TableColumn>& owned);

/// Whether a target column classed by value holds fractional numbers (one class per distinct
/// value, as many as the rows), as its table column shows it: a float column read from
/// floats answers by its values, integers, truth values and plain texts never do; none for
/// a column whose kind does not say (codes over other values, date-times).
std::optional<bool> fractional_by_value(const datasets::TableColumn& column);

/// The classes of both samples of a column (none where the values cannot be classed).
std::optional<datasets::PairClasses> concept_classes(const ConceptColumn& column, int number_of_bins);

/// Every feature's values against the target's classes, measured in parallel, or none as
/// soon as one feature's classes cannot be drawn natively. A worker's failure is rethrown.
std::optional<std::vector<ConceptFeatureValues>> concept_features_values(const datasets::PairClasses& target,
                                                                         std::span<const ConceptColumn> features,
                                                                         int number_of_bins,
                                                                         std::span<const ConceptMeasure> kinds);

}  // namespace pellar::core::snapshots
