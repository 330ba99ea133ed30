/*
 * Computes a concept drift scan on the datasets' native columns, or declines by returning an empty
 * optional. Checks on the arguments, measures and columns come first, and a failure in one of them
 * declines the whole scan rather than a single feature. The numbers are then computed with the GIL
 * released, from target classes worked out once and shared by the features. Only after the last
 * point of declining is a run filled with the values and turned into the scan's result.
 */
#include "core/snapshots/py/concept_drift_native.hpp"
#include "common/py/checked_objects.hpp"

#include <deque>
#include <cstdint>
#include <span>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "core/datasets/conditional_probs.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/snapshots/concept_drift_columns.hpp"
#include "core/snapshots/py/concept_drift_scan.hpp"
#include "core/snapshots/py/drift_columns_py.hpp"
#include "core/snapshots/py/drift_scan_records.hpp"
#include "core/snapshots/py/drift_scans.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"

namespace pellar::core::snapshots::py {
namespace {

using datasets::PairClasses;
using datasets::TableColumn;
using datasets::py::BasePandasDatasetMixin;

// The scan's test and the datasets' readers are the library's own.
bool road_unreplaced(nb::handle cls, nb::handle test, nb::handle base, nb::handle comparison) {
  // The test is matched by identity, so an equal but distinct object declines too, as does a class
  // for which info_on holds.
  if (info_on(cls) || !test.is(common::py::held_object(kConceptTestMetricsKey))) return false;
  return plain_library_dataset(base) && plain_library_dataset(comparison) && ScanDataset(base).state() != nullptr &&
         ScanDataset(comparison).state() != nullptr;
}

}  // namespace

std::optional<nb::object> native_concept_drift_scan(nb::handle cls, nb::handle test, nb::handle base,
                                                    nb::handle comparison, const nb::list& measures, int number_of_bins,
                                                    const NativeDriftOptions& options, const nb::dict& further) {
  if (further.size() != 0 || !road_unreplaced(cls, test, base, comparison)) return std::nullopt;
  std::vector<measures::ConceptMeasure> kinds;
  for (nb::handle measure : measures) {
    const std::optional<measures::ConceptMeasure> kind = measures::py::builtin_concept_measure(measure);
    if (!kind) return std::nullopt;
    // Keeps the order of `measures`, so position m means the same measure in kinds, metric_of and
    // each feature's values.
    kinds.push_back(*kind);
  }
  // Each side's target and features are read with their rows paired: from the table, or once
  // the dataset's features were stacked, from that frame beside the target in the same order.
  RoadSide base_side, comparison_side;
  // Both sides must agree on target_categorical because by_value below is taken from the base side
  // alone.
  if (!take_road_side(base, base_side) || !take_road_side(comparison, comparison_side) ||
      base_side.state->target_categorical != comparison_side.state->target_categorical) {
    return std::nullopt;
  }
  const BasePandasDatasetMixin* base_state = base_side.state;
  // Appending to a deque leaves its existing elements in place, so pointers to earlier copies
  // survive later features; a vector could move them.
  std::deque<std::vector<double>> copies;
  std::deque<TableColumn> owned;
  ConceptColumn target;
  target.base = side_target_column(base_side);
  target.comparison = side_target_column(comparison_side);
  target.by_value = base_state->target_categorical;
  if (target.base == nullptr || target.comparison == nullptr || !prepare_concept_column(target, copies, owned)) {
    return std::nullopt;
  }
  // The base side alone decides which features are measured and which are categorical; names[k],
  // features[k] and (*values)[k] stay aligned.
  const nb::tuple names = datasets::py::names_at(*base_state, base_state->measured_indices);
  std::vector<ConceptColumn> features;
  for (nb::handle name : names) {
    const std::optional<ConceptColumn> column =
        concept_feature_column(side_column(base_side, name), side_column(comparison_side, name),
                               common::py::sequence_contains(base_state->categorical_features, name), copies, owned);
    if (!column) return std::nullopt;
    features.push_back(*column);
  }
  std::optional<std::vector<ConceptFeatureValues>> values;
  {
    // Nothing in this block may touch a Python object. Without target classes, values stays empty
    // and the scan declines below.
    nb::gil_scoped_release release;
    const std::optional<PairClasses> target_classes = concept_classes(target, number_of_bins);
    if (target_classes) values = concept_features_values(*target_classes, features, number_of_bins, kinds);
  }
  if (!values) return std::nullopt;

  // The road is taken: each feature's values are judged as the scan's test judges them.
  DriftScanRun run;
  run.prefix = kConceptPrefix;
  run.plan.rule = kDriftScanRule;
  const std::vector<std::size_t> metric_of = add_road_measures(run, measures, options);
  nb::dict pvalues = common::py::new_dict();
  // Every p-value is gathered before any feature is judged, since features_within_chance takes
  // them together.
  for (std::size_t k = 0; k < features.size(); ++k) pvalues[names[k]] = nb::float_((*values)[k].pvalue);
  run.within_chance = features_within_chance(pvalues);
  for (std::size_t k = 0; k < features.size(); ++k) {
    run.features.push_back(nb::borrow(names[k]));
    const bool within_chance = run.within_chance.contains(names[k]);
    // Values go in feature by feature: 2 features and 3 measures give 6 entries, the first 3 for
    // feature 0, and a feature's entries share one within_chance.
    for (std::size_t m = 0; m < kinds.size(); ++m) {
      RuledValue value;
      value.feature = k;
      value.metric = metric_of[m];
      value.value = (*values)[k].values[m];
      value.within_chance = within_chance;
      run.values.push_back(value);
    }
  }
  return drift_scan_result(run, true);
}

}  // namespace pellar::core::snapshots::py
