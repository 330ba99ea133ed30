#include "core/snapshots/py/concept_drift_native.hpp"

#include <deque>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "core/datasets/conditional_probs.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/snapshots/concept_drift_values.hpp"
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
bool road_unreplaced(nb::handle cls, nb::handle base, nb::handle comparison) {
  if (info_on(cls)) return false;
  nb::object own = nb::getattr(common::py::held_object(kConceptModuleKey), "ConceptDriftMetricScan");
  if (!own.is(nb::type<ConceptDriftMetricScan>()) ||
      !nb::getattr(own, "test_metrics").is(common::py::held_object(kConceptTestMetricsKey))) {
    return false;
  }
  return plain_simple_dataset(base) && plain_simple_dataset(comparison) && ScanDataset(base).state() != nullptr &&
         ScanDataset(comparison).state() != nullptr;
}

// One column of both datasets on its way to its classes: by value, or binned from numbers
// (date-times as their nanoseconds).
struct RoadColumn {
  const TableColumn* base = nullptr;
  const TableColumn* comparison = nullptr;
  bool by_value = false;
  std::span<const double> base_numbers;
  std::span<const double> comparison_numbers;
};

bool is_datetime(const TableColumn& column) { return column.type() == datasets::ColumnType::kDateTime; }

// A column classed by value as the conditional probabilities class a sample's values: codes
// over numbers (pandas' nullable numbers) as their numbers, codes over texts (pandas'
// categories) as plain texts over the entries its rows use; null for codes over other values.
const TableColumn* by_value_column(const TableColumn* column, std::deque<TableColumn>& owned) {
  if (column->type() != datasets::ColumnType::kCategorical || column->plain_texts()) return column;
  const std::vector<std::int32_t>& codes = column->codes();
  if (column->coded_values() == datasets::CodedValues::kNumbers) {
    const std::vector<double>& numbers = column->dictionary_numbers();
    std::vector<double> values(codes.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t row = 0; row < codes.size(); ++row) {
      if (codes[row] >= 0) values[row] = numbers[static_cast<std::size_t>(codes[row])];
    }
    return &owned.emplace_back(TableColumn::own_float64(column->name(), std::move(values)));
  }
  if (column->coded_values() != datasets::CodedValues::kTexts) return nullptr;
  const std::vector<std::string>& dictionary = column->dictionary();
  const std::vector<std::uint8_t>& missing = column->missing_entries();
  std::vector<std::int32_t> entry(dictionary.size(), -1);
  std::vector<std::string> used;
  std::vector<std::int32_t> compact(codes.size(), -1);
  for (std::size_t row = 0; row < codes.size(); ++row) {
    const std::int32_t code = codes[row];
    if (code < 0 || missing[static_cast<std::size_t>(code)] != 0) continue;
    std::int32_t& kept = entry[static_cast<std::size_t>(code)];
    if (kept < 0) {
      kept = static_cast<std::int32_t>(used.size());
      used.push_back(dictionary[static_cast<std::size_t>(code)]);
    }
    compact[row] = kept;
  }
  const std::size_t entries = used.size();
  TableColumn& texts = owned.emplace_back(TableColumn::categorical(column->name(), std::move(compact), std::move(used),
                                                                   std::vector<std::uint8_t>(entries)));
  texts.set_plain_texts(true);
  return &texts;
}

// Reads what a column's classes are drawn from (with the GIL held: the copies are shared);
// false for a column the tables do not hold as numbers, date-times or texts on both sides.
bool prepare(RoadColumn& column, std::deque<std::vector<double>>& copies, std::deque<TableColumn>& owned) {
  if (is_datetime(*column.base) != is_datetime(*column.comparison)) return false;
  if (column.by_value) {
    if (is_datetime(*column.base)) return false;
    column.base = by_value_column(column.base, owned);
    column.comparison = by_value_column(column.comparison, owned);
    return column.base != nullptr && column.comparison != nullptr;
  }
  return coded_or_numeric_values(*column.base, copies, column.base_numbers) &&
         coded_or_numeric_values(*column.comparison, copies, column.comparison_numbers);
}

std::optional<PairClasses> classes_of(const RoadColumn& column, int number_of_bins) {
  if (column.by_value) return datasets::value_classes(*column.base, *column.comparison);
  return datasets::binned_classes(column.base_numbers, column.comparison_numbers, number_of_bins);
}

// Every feature's values, or none as soon as a feature's classes cannot be drawn natively.
std::optional<std::vector<ConceptFeatureValues>> feature_values(const PairClasses& target,
                                                                const std::vector<RoadColumn>& features,
                                                                int number_of_bins,
                                                                std::span<const measures::ConceptMeasure> kinds) {
  std::vector<std::optional<ConceptFeatureValues>> found(features.size());
  std::exception_ptr failure;
  std::mutex failure_lock;
  common::parallel_blocks(features.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      try {
        const std::optional<PairClasses> classes = classes_of(features[k], number_of_bins);
        if (classes) found[k] = concept_feature_values(target, *classes, kinds);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    }
  });
  if (failure) std::rethrow_exception(failure);
  std::vector<ConceptFeatureValues> values;
  for (std::optional<ConceptFeatureValues>& one : found) {
    if (!one) return std::nullopt;
    values.push_back(std::move(*one));
  }
  return values;
}

}  // namespace

std::optional<nb::object> native_concept_drift_scan(nb::handle cls, nb::handle base, nb::handle comparison,
                                                    const nb::list& measures, int number_of_bins,
                                                    const NativeDriftOptions& options, const nb::dict& further) {
  if (further.size() != 0 || !road_unreplaced(cls, base, comparison)) return std::nullopt;
  std::vector<measures::ConceptMeasure> kinds;
  for (nb::handle measure : measures) {
    const std::optional<measures::ConceptMeasure> kind = measures::py::builtin_concept_measure(measure);
    if (!kind) return std::nullopt;
    kinds.push_back(*kind);
  }
  const BasePandasDatasetMixin* base_state = road_table_side(base);
  const BasePandasDatasetMixin* comparison_state = road_table_side(comparison);
  if (base_state == nullptr || comparison_state == nullptr ||
      base_state->target_categorical != comparison_state->target_categorical) {
    return std::nullopt;
  }
  std::deque<std::vector<double>> copies;
  std::deque<TableColumn> owned;
  RoadColumn target;
  target.base = road_target_column(*base_state);
  target.comparison = road_target_column(*comparison_state);
  target.by_value = base_state->target_categorical;
  if (target.base == nullptr || target.comparison == nullptr || !prepare(target, copies, owned)) return std::nullopt;
  const nb::tuple names = datasets::py::feature_names_of(*base_state);
  std::vector<RoadColumn> features;
  for (nb::handle name : names) {
    RoadColumn column;
    column.base = road_column(*base_state, name);
    column.comparison = road_column(*comparison_state, name);
    if (column.base == nullptr || column.comparison == nullptr) return std::nullopt;
    column.by_value =
        !is_datetime(*column.base) && common::py::sequence_contains(base_state->categorical_features, name);
    if (!prepare(column, copies, owned)) return std::nullopt;
    features.push_back(column);
  }
  std::optional<std::vector<ConceptFeatureValues>> values;
  {
    nb::gil_scoped_release release;
    const std::optional<PairClasses> target_classes = classes_of(target, number_of_bins);
    if (target_classes) values = feature_values(*target_classes, features, number_of_bins, kinds);
  }
  if (!values) return std::nullopt;

  // The road is taken: each feature's values are judged as the scan's test judges them.
  DriftScanRun run;
  run.prefix = kConceptPrefix;
  run.plan.rule = kDriftScanRule;
  const std::vector<std::size_t> metric_of = add_road_measures(run, measures, options);
  nb::dict pvalues;
  for (std::size_t k = 0; k < features.size(); ++k) pvalues[names[k]] = nb::float_((*values)[k].pvalue);
  run.within_chance = features_within_chance(pvalues);
  for (std::size_t k = 0; k < features.size(); ++k) {
    run.features.push_back(nb::borrow(names[k]));
    const bool within_chance = run.within_chance.contains(names[k]);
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
