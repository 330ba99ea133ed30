#include "core/snapshots/py/concept_drift_scan.hpp"
#include "common/py/checked_objects.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/public_parts.hpp"
#include "core/algorithms/concept_significance.hpp"
#include "core/datasets/py/distribution_utils.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/issues/py/issues.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/snapshots/py/abstract_scan.hpp"
#include "core/snapshots/py/concept_drift_native.hpp"
#include "core/snapshots/py/drift_scan_native.hpp"
#include "core/snapshots/py/drift_columns_py.hpp"
#include "core/snapshots/py/drift_scans.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/concept_drift_columns.hpp"
#include "core/snapshots/concept_drift_values.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;

nb::object column(nb::handle matrix, long index) {
  return matrix[common::py::tuple_of(builtin("slice")(nb::none()), index)];
}

// The answer of the dataset's table, where its target is read there as NumPy numbers or
// plain texts (the values' order does not matter: the table answers too once the features
// were stacked, while the target was not); none otherwise.
std::optional<bool> table_counted_by_value(const datasets::py::BasePandasDatasetMixin& state) {
  const bool table_answers =
      road_table_side_of(state) != nullptr || !state.stacked_made(datasets::py::BasePandasDatasetMixin::kTargetPart);
  const datasets::TableColumn* column = table_answers ? road_target_column(state) : nullptr;
  if (column == nullptr) return std::nullopt;
  return fractional_by_value(*column);
}

bool continuous_counted_by_value(nb::handle dataset) {
  const ScanDataset reads(dataset);
  if (!reads.target_categorical()) return false;
  if (reads.state() != nullptr) {
    if (const std::optional<bool> answer = table_counted_by_value(*reads.state())) return *answer;
  }
  nb::object values = reads.target();
  nb::object owner;
  if (const std::optional<datasets::TableColumn> column = datasets::py::number_column(values, owner)) {
    return fractional_by_value(*column).value_or(false);
  }
  if (nb::cast<std::string>(values.attr("dtype").attr("kind")) != "f") return false;
  return common::py::truth(
      values.attr("__mod__")(1).attr("ne")(0).attr("__and__")(values.attr("notna")()).attr("any")());
}

// Whether calculate_conditional_probs of the utilities module is another function than the
// bound one (looked up at each call).
bool probabilities_replaced() {
  return !common::py::public_part(kDatasetUtils, "calculate_conditional_probs")
              .is(common::py::held_object(datasets::py::kConditionalProbsKey));
}

// The largest per-class value of every measure, per feature, over {feature: (base matrix,
// comparison matrix)}.
nb::object measures_of(nb::handle probabilities, nb::handle drift_functions, nb::handle log) {
  nb::dict result = common::py::new_dict();
  for (auto [feature, pair] : nb::borrow<nb::dict>(builtin("dict")(probabilities))) {
    nb::dict values = common::py::new_dict();
    result[feature] = values;
    auto [base_matrix, comparison_matrix] = split_pair(pair);
    const long classes = nb::cast<long>(base_matrix.attr("shape")[1]);
    for (nb::handle measure : drift_functions) {
      nb::object first = measure(column(base_matrix, 0), column(comparison_matrix, 0));
      nb::object key = first.attr("name");
      nb::object first_measured = first.attr("value");
      std::vector<double> later;
      double first_value = 0.0;
      for (long i = 1; i < classes; ++i) {
        later.push_back(real_of(measure(column(base_matrix, i), column(comparison_matrix, i)).attr("value")));
        if (i == 1) first_value = real_of(first_measured);
      }
      const std::optional<double> largest = largest_class_value(first_value, later);
      values[key] = largest ? nb::object(nb::float_(*largest)) : first_measured;
    }
  }
  log.attr("info")("Calculated concept drift measures.");
  return result;
}

nb::object concept_execute(nb::handle cls, nb::handle snapshot, nb::handle thresholds,
                           nb::handle concept_drift_measures, nb::handle ignore_lower_threshold,
                           nb::handle ignore_upper_threshold, nb::handle issue_storage_limit, nb::handle number_of_bins,
                           nb::kwargs kwargs) {
  log_info(cls, "Starting scan execution.");
  nb::object base = snapshot_dataset(snapshot);
  nb::object comparison = snapshot_comparison_dataset(snapshot);
  if (base.is_none() || comparison.is_none()) {
    throw common::InvalidArgument(
        "A concept drift scan requires a snapshot with a dataset and a matching comparison dataset.");
  }
  nb::list measures = named_entries(measures::py::concept_drift_measures_registry(), concept_drift_measures);
  if (nb::len(measures) == 0) throw common::InvalidArgument("No appplicable concept drift measures available.");
  // A target counted by value (flagged categorical) whose values are fractional numbers
  // would give one matrix row per distinct value, as large as the data; it is refused
  // before any work. A target flagged continuous is binned and scans normally.
  if (continuous_counted_by_value(base) || continuous_counted_by_value(comparison)) {
    throw common::InvalidArgument("A concept drift scan requires a categorical target; the target " +
                                  text_of(ScanDataset(base).target_name()) + " is continuous.");
  }
  log_info(cls, "Calculating concept drift metrics for dataset.");
  // Named arguments beyond the declared options go on to a replaced measures function.
  nb::dict further = common::py::new_dict();
  for (auto [key, value] : kwargs) further[key] = value;
  // Every replaceable part is read once, here: the computation from the public module (a
  // patch of it is seen), the test from the class the scan runs as (a subclass's is used).
  nb::object measures_function = common::py::public_part(kConceptModule, "calculate_concept_drift_measures");
  nb::object test = cls.attr("test_metrics");
  int bins = 0;
  nb::object computed;
  nb::dict pvalues = common::py::new_dict();
  // The measures and the p-values read the same classes, drawn once; a replaced measures
  // function or conditional probabilities are called as they are.
  const bool shared = nb::try_cast<int>(number_of_bins, bins) &&
                      measures_function.is(common::py::held_object(kConceptMeasuresKey)) && !probabilities_replaced();
  nb::object log = cls.attr("log");
  if (shared) {
    const NativeDriftOptions options{thresholds, ignore_lower_threshold, ignore_upper_threshold, issue_storage_limit};
    if (std::optional<nb::object> result =
            native_concept_drift_scan(cls, test, base, comparison, measures, bins, options, further)) {
      return std::move(*result);
    }
    datasets::py::ConditionalTables tables =
        datasets::py::conditional_tables(base, comparison, bins, &algorithms::concept_drift_pvalue_of);
    computed = measures_of(tables.tables, measures, log);
    pvalues = std::move(tables.pvalues);
  } else {
    computed = measures_function("snapshot"_a = snapshot, "drift_functions"_a = measures, "log"_a = log,
                                 "number_of_bins"_a = number_of_bins, **further);
  }
  log_info(cls, "Computed concept drift metrics for the snapshot " + repr_of(computed) + ".");
  if (debug_on(log)) log.attr("debug")("Metrics = " + repr_of(computed));
  // Each feature's test of the change of the target's distribution within its classes, on
  // the same classes as the measures: a value crossing its threshold is an issue only where
  // the change is more than chance.
  if (!shared)
    pvalues = datasets::py::concept_drift_pvalues(base, comparison, nb::cast<int>(number_of_bins),
                                                  &algorithms::concept_drift_pvalue_of);
  if (debug_on(log)) log.attr("debug")("Concept drift p-values = " + repr_of(pvalues));
  nb::object tested =
      test("drift_measures"_a = measures, "calculated_measures"_a = computed, "threshold_lookup"_a = thresholds,
           "ignore_thresholds"_a = common::py::tuple_of(ignore_lower_threshold, ignore_upper_threshold),
           "pvalues"_a = pvalues);
  log_info(cls, "Completed scan execution.");
  return limited_result(tested, issue_storage_limit);
}

}  // namespace

nb::object calculate_concept_drift_measures(nb::handle snapshot, nb::handle drift_functions, nb::handle log,
                                            nb::handle number_of_bins, nb::kwargs) {
  // Looked up at each call: a user or test may replace calculate_conditional_probs in the utilities module.
  nb::object probabilities = common::py::public_part(kDatasetUtils, "calculate_conditional_probs")(
      snapshot_dataset(snapshot), snapshot_comparison_dataset(snapshot), "number_of_bins"_a = number_of_bins);
  return measures_of(probabilities, drift_functions, log);
}

void add_concept_drift_scan_members(nb::handle cls) {
  add_scan_members(
      cls, scan_row("scan_concept_drift_metrics"),
      "Scan for concept drift issues. This scans for issues in drift of a feature between the base "
      "dataset and a comparison dataset.",
      bound_execute(&concept_execute, nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a,
                    "thresholds"_a.none() = nb::none(), "concept_drift_measures"_a.none() = nb::none(),
                    "ignore_lower_threshold"_a.none() = nb::none(), "ignore_upper_threshold"_a.none() = nb::none(),
                    "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit, "number_of_bins"_a.none() = 10,
                    "kwargs"_a));
  common::py::def_class_operation(
      cls, "get_scan_parameters",
      [](nb::handle) {
        return drift_parameters(measures::py::concept_drift_measures_registry(), kConceptPrefix,
                                "concept_drift_measures");
      },
      "cls"_a);
  common::py::def_static_operation(
      cls, "test_metrics",
      [](nb::handle drift_measures, nb::handle calculated_measures, nb::handle threshold_lookup,
         nb::handle ignore_thresholds, nb::handle pvalues) {
        return drift_test(kConceptPrefix, nb::none(), drift_measures, calculated_measures, threshold_lookup,
                          ignore_thresholds, pvalues);
      },
      "drift_measures"_a, "calculated_measures"_a, "threshold_lookup"_a.none() = nb::none(),
      "ignore_thresholds"_a = common::py::tuple_of(false, false), "pvalues"_a.none() = nb::none());
  common::py::hold_object(kConceptTestMetricsKey, cls.attr("test_metrics"));
}

}  // namespace pellar::core::snapshots::py
