#include "core/snapshots/py/drift_scan_native.hpp"

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/snapshots/py/drift_columns_py.hpp"
#include "core/snapshots/py/drift_scan_records.hpp"
#include "core/snapshots/py/drift_scans.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;
using datasets::py::BasePandasDatasetMixin;
using measures::py::BuiltinDriftMeasure;

constexpr int kInfo = 20;

std::optional<bool> flag_of(nb::handle flag) {
  if (flag.is_none()) return std::nullopt;
  return common::py::truth(flag);
}

// The operations, handlers and accessors the road would otherwise call, each the library's
// own: the module's measure computation and test, the breakpoints, the histogram and
// Kolmogorov-Smirnov handlers of pandas' Series, and the datasets' accessors (the target
// scan's also those of the target).
bool road_unreplaced(nb::handle cls, nb::handle base, nb::handle comparison, bool target) {
  if (common::py::logger_enabled_for(nb::getattr(cls, "log"), kInfo)) return false;
  nb::object module = common::py::held_object(kDriftModuleKey);
  const char* computation = target ? "calculate_target_drift_measures" : "calculate_drift_measures";
  if (!nb::getattr(module, computation)
           .is(common::py::held_object(target ? kTargetDriftMeasuresKey : kDriftMeasuresKey))) {
    return false;
  }
  nb::object own = nb::getattr(module, target ? "TargetDriftMetricScan" : "DriftMetricScan");
  nb::handle own_type = target ? nb::type<TargetDriftMetricScan>() : nb::type<DriftMetricScan>();
  if (!own.is(own_type) ||
      !nb::getattr(own, "test_metrics")
           .is(common::py::held_object(target ? kTargetDriftTestMetricsKey : kDriftTestMetricsKey))) {
    return false;
  }
  if (!plain_simple_dataset(base) || !plain_simple_dataset(comparison) || !default_binning()) return false;
  if (target && (!ScanDataset(base).state() || !ScanDataset(comparison).state())) return false;
  return calculation_handlers::py::get_calculation_handler("ks_2samp",
                                                           common::py::cached_module("pandas").attr("Series"))
      .is_none();
}

bool plain_texts(const datasets::TableColumn& column) {
  return column.type() == datasets::ColumnType::kCategorical && column.plain_texts();
}

bool datetimes(const datasets::TableColumn& column) { return column.type() == datasets::ColumnType::kDateTime; }

// A column of NumPy numbers or truth values (the table holds every other kind, the nullable
// numbers included, as codes).
bool numbers(const datasets::TableColumn& column) {
  const datasets::ColumnType type = column.type();
  return type == datasets::ColumnType::kFloat64 || type == datasets::ColumnType::kInt64 ||
         type == datasets::ColumnType::kBool;
}

// One feature on the road: numbers on both sides (every measure; date-times on both sides are
// numbers, their nanoseconds since 1970, whatever kind list names them); plain texts of a
// categorical feature on both sides (the measures that bin, from the category shares); or
// numbers of a categorical feature (every measure: the binning ones from the category shares,
// the Kolmogorov-Smirnov test from the numbers).
struct RoadFeature {
  nb::object name;
  bool texts = false;
  bool category_numbers = false;
  bool datetimes = false;
  std::size_t column = 0;        // numbers: index into the column run
  DriftColumnResult categories;  // texts and category numbers: the category shares
};

struct RoadTables {
  const BasePandasDatasetMixin* base = nullptr;
  const BasePandasDatasetMixin* comparison = nullptr;
  std::vector<RoadFeature> features;
  std::vector<DriftColumnInput> inputs;
  std::deque<std::vector<double>> copies;
};

// A categorical feature's category shares, and for its numbers the Kolmogorov-Smirnov input
// of the column run; false for columns of another kind or counts the tables cannot take.
bool read_categories(RoadTables& tables, RoadFeature& feature, const datasets::TableColumn& base_column,
                     const datasets::TableColumn& comparison_column, const DriftColumnInput& rows, bool shares,
                     bool ks) {
  feature.texts = plain_texts(base_column) && plain_texts(comparison_column);
  feature.category_numbers = numbers(base_column) && numbers(comparison_column);
  // Without a measure that bins, the numbers' test reads the datasets' own values.
  if (!feature.texts && !(feature.category_numbers && shares)) return false;
  std::optional<calculation_handlers::CategoryCounts> counts;
  {
    nb::gil_scoped_release release;
    counts = calculation_handlers::table_category_counts(base_column, rows.base_rows, comparison_column,
                                                         rows.comparison_rows, true);
  }
  if (!counts) return false;
  feature.categories.base_shares = category_shares(counts->first);
  feature.categories.comparison_shares = category_shares(counts->second);
  if (!feature.category_numbers || !ks) return true;
  DriftColumnInput input = rows;
  if (!numeric_values(base_column, tables.copies, input.base) ||
      !numeric_values(comparison_column, tables.copies, input.comparison)) {
    return false;
  }
  input.ks = true;
  input.edges = false;
  feature.column = tables.inputs.size();
  tables.inputs.push_back(input);
  return true;
}

// The features as the tables hold them; false as soon as one is of a kind the road leaves to
// the Python-compatible path (date-times on one side only, the target, categorical features
// of texts that are no plain object column or of numbers that are no NumPy column, columns
// the tables do not hold).
bool read_features(RoadTables& tables, const nb::list& features, bool shares, bool ks) {
  const BasePandasDatasetMixin& base = *tables.base;
  const BasePandasDatasetMixin& comparison = *tables.comparison;
  const std::int64_t samples = datasets::py::number_of_samples(base) + datasets::py::number_of_samples(comparison);
  DriftColumnInput rows;
  rows.base_rows = base.stacked_order().rows;
  rows.comparison_rows = comparison.stacked_order().rows;
  rows.samples = samples;
  for (nb::handle name : features) {
    if (common::py::sequence_contains(nb::make_tuple(base.target_name, comparison.target_name), name)) return false;
    const datasets::TableColumn* base_column = road_column(base, name);
    const datasets::TableColumn* comparison_column = road_column(comparison, name);
    if (base_column == nullptr || comparison_column == nullptr) return false;
    RoadFeature feature;
    feature.name = nb::borrow(name);
    feature.datetimes = datetimes(*base_column) && datetimes(*comparison_column);
    if (!feature.datetimes && (datetimes(*base_column) || datetimes(*comparison_column))) return false;
    if (!feature.datetimes && common::py::sequence_contains(base.categorical_features, name)) {
      if (!read_categories(tables, feature, *base_column, *comparison_column, rows, shares, ks)) return false;
    } else {
      DriftColumnInput input = rows;
      if (!numeric_values(*base_column, tables.copies, input.base) ||
          !numeric_values(*comparison_column, tables.copies, input.comparison)) {
        return false;
      }
      input.shares = shares;
      input.ks = ks;
      feature.column = tables.inputs.size();
      tables.inputs.push_back(input);
    }
    tables.features.push_back(std::move(feature));
  }
  return true;
}

// The value of one built-in measure of one feature: from the column run, or (a
// Kolmogorov-Smirnov test of samples the exact test serves) the measure itself.
void add_value(DriftScanRun& run, std::size_t metric, BuiltinDriftMeasure kind, const RoadFeature& feature,
               const DriftColumnResult& column, nb::handle measure, nb::handle base, nb::handle comparison) {
  RuledValue value;
  value.feature = run.features.size() - 1;
  value.metric = metric;
  nb::object measured;
  if (kind == BuiltinDriftMeasure::kKolmogorovSmirnov) {
    if (column.ks_computed) {
      value.value = column.ks_pvalue;
    } else {
      nb::object base_values = ScanDataset(base).feature(feature.name);
      nb::object comparison_values = ScanDataset(comparison).feature(feature.name);
      if (feature.datetimes) {
        base_values = datasets::py::datetime_numbers(base_values);
        comparison_values = datasets::py::datetime_numbers(comparison_values);
      }
      // Numbers of a categorical feature are measured as categories, without breakpoints.
      nb::object breakpoints = feature.category_numbers ? nb::none() : datasets::py::to_numpy(column.edges);
      measured = measure(base_values, comparison_values, "is_categorical"_a = feature.category_numbers,
                         "breakpoints"_a = breakpoints)
                     .attr("value");
      value.absent = measured.is_none();
      if (!value.absent) value.value = real_of(measured);
    }
  } else {
    const std::optional<double> share = share_measure(kind == BuiltinDriftMeasure::kPsi, column);
    value.absent = !share;
    if (share) value.value = *share;
  }
  run.values.push_back(value);
  run.measured.push_back(std::move(measured));
}

// The target of both datasets as a categorical feature of the road (texts or numbers), or
// false for a target the road leaves to the Python-compatible path.
bool read_target(RoadTables& tables, RoadFeature& target, bool shares, bool ks) {
  const BasePandasDatasetMixin& base = *tables.base;
  const BasePandasDatasetMixin& comparison = *tables.comparison;
  if (!base.target_categorical || !base.target_name.equal(comparison.target_name)) return false;
  const datasets::TableColumn* base_column = road_target_column(base);
  const datasets::TableColumn* comparison_column = road_target_column(comparison);
  if (base_column == nullptr || comparison_column == nullptr) return false;
  DriftColumnInput rows;
  rows.base_rows = base.stacked_order().rows;
  rows.comparison_rows = comparison.stacked_order().rows;
  rows.samples = datasets::py::number_of_samples(base) + datasets::py::number_of_samples(comparison);
  target.name = base.target_name;
  return shares && read_categories(tables, target, *base_column, *comparison_column, rows, shares, ks);
}

// The value of the built-in measure `kind` on the target: the shares of its categories, or
// the Kolmogorov-Smirnov test of its numbers (the measure itself on samples the exact test
// serves).
void add_target_value(DriftScanRun& run, std::size_t metric, BuiltinDriftMeasure kind, const RoadFeature& target,
                      const DriftColumnResult* numbers, nb::handle measure, nb::handle base, nb::handle comparison) {
  RuledValue value;
  value.metric = metric;
  nb::object measured;
  if (kind != BuiltinDriftMeasure::kKolmogorovSmirnov) {
    const std::optional<double> share = share_measure(kind == BuiltinDriftMeasure::kPsi, target.categories);
    value.absent = !share;
    if (share) value.value = *share;
  } else if (numbers != nullptr && numbers->ks_computed) {
    value.value = numbers->ks_pvalue;
  } else {
    measured = measure(ScanDataset(base).target(), ScanDataset(comparison).target(), "is_categorical"_a = true,
                       "breakpoints"_a = nb::none())
                   .attr("value");
    value.absent = measured.is_none();
    if (!value.absent) value.value = real_of(measured);
  }
  run.values.push_back(value);
  run.measured.push_back(std::move(measured));
}

// The built-in kind of each measure, and whether any bins or tests the numbers; none when a
// measure is not built in.
struct MeasureKinds {
  std::vector<BuiltinDriftMeasure> kinds;
  bool shares = false;
  bool ks = false;
};

std::optional<MeasureKinds> measure_kinds(const nb::list& measures) {
  MeasureKinds found;
  for (nb::handle measure : measures) {
    const BuiltinDriftMeasure kind = measures::py::builtin_drift_measure(measure);
    if (kind == BuiltinDriftMeasure::kOther) return std::nullopt;
    found.shares = found.shares || kind != BuiltinDriftMeasure::kKolmogorovSmirnov;
    found.ks = found.ks || kind == BuiltinDriftMeasure::kKolmogorovSmirnov;
    found.kinds.push_back(kind);
  }
  return found;
}

}  // namespace

const BasePandasDatasetMixin* road_table_side(nb::handle dataset) {
  return road_table_side_of(datasets::py::dataset_state(dataset));
}

const BasePandasDatasetMixin* road_table_side_of(const BasePandasDatasetMixin& state) {
  if (!state.cut_from_source() || state.stacked_made(BasePandasDatasetMixin::kFeaturesPart)) return nullptr;
  const datasets::Table& table = *state.table.table;
  std::size_t rows = 0;
  for (int split = 0; split < 3; ++split) rows += nb::len(state.positions(split));
  if (table.size() == 0 || static_cast<std::int64_t>(rows) != table.rows()) return nullptr;
  return &state;
}

const datasets::TableColumn* road_column(const BasePandasDatasetMixin& state, nb::handle name) {
  if (!PyUnicode_CheckExact(name.ptr())) return nullptr;
  const std::string text = nb::cast<std::string>(name);
  const datasets::Table& table = *state.table.table;
  const datasets::TableColumn* found = nullptr;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table.column(i).name() != text) continue;
    if (found != nullptr) return nullptr;
    found = &table.column(i);
  }
  return found;
}

const datasets::TableColumn* road_target_column(const BasePandasDatasetMixin& state) {
  if (!state.cut_from_source() || state.stacked_replaced()) return nullptr;
  const datasets::Table& table = *state.table.table;
  std::size_t rows = 0;
  for (int split = 0; split < 3; ++split) rows += nb::len(state.positions(split));
  if (table.size() == 0 || static_cast<std::int64_t>(rows) != table.rows()) return nullptr;
  return road_column(state, state.target_name);
}

std::vector<std::size_t> add_road_measures(DriftScanRun& run, const nb::list& measures,
                                           const NativeDriftOptions& options) {
  if (!options.issue_storage_limit.is_none()) {
    run.plan.issue_limit = nb::cast<long>(builtin("int")(options.issue_storage_limit));
  }
  const std::optional<bool> ignore_lower = flag_of(options.ignore_lower_threshold);
  const std::optional<bool> ignore_upper = flag_of(options.ignore_upper_threshold);
  nb::handle lookup = options.thresholds;
  std::vector<std::size_t> metric_of;
  for (nb::handle measure : measures) {
    nb::object name = callable_name(measure);
    const bool named = !lookup.is_none() && common::py::sequence_contains(lookup, name);
    metric_of.push_back(
        add_drift_measure(run, measure, named ? nb::object(lookup[name]) : nb::object(), ignore_lower, ignore_upper));
  }
  return metric_of;
}

std::optional<nb::object> native_target_drift_scan(nb::handle cls, nb::handle base, nb::handle comparison,
                                                   const nb::list& measures, const NativeDriftOptions& options,
                                                   const nb::dict& further) {
  if (further.size() != 0 || !road_unreplaced(cls, base, comparison, true)) return std::nullopt;
  const std::optional<MeasureKinds> kinds = measure_kinds(measures);
  if (!kinds) return std::nullopt;
  RoadTables tables;
  tables.base = &datasets::py::dataset_state(base);
  tables.comparison = &datasets::py::dataset_state(comparison);
  RoadFeature target;
  if (!read_target(tables, target, kinds->shares, kinds->ks)) return std::nullopt;

  // The road is taken: the target is tested with the measures that can compare its values.
  nb::list tested =
      measures::py::measures_for_values(measures, target.category_numbers, target.name, nb::getattr(cls, "log"));
  if (nb::len(tested) == 0) throw common::InvalidArgument("No appplicable drift measures available.");
  DriftScanRun run;
  run.prefix = "target_drift";
  run.plan.rule = kDriftScanRule;
  const std::vector<std::size_t> metric_of = add_road_measures(run, tested, options);
  std::vector<DriftColumnResult> columns;
  {
    nb::gil_scoped_release release;
    columns = drift_columns(tables.inputs);
  }
  run.features.push_back(target.name);
  const DriftColumnResult* numbers = columns.empty() ? nullptr : &columns.front();
  std::size_t i = 0;
  for (nb::handle measure : tested) {
    add_target_value(run, metric_of[i], measures::py::builtin_drift_measure(measure), target, numbers, measure, base,
                     comparison);
    ++i;
  }
  return drift_scan_result(run, true);
}

std::optional<nb::object> native_drift_scan(nb::handle cls, nb::handle base, nb::handle comparison,
                                            const nb::list& features, const nb::list& measures,
                                            const NativeDriftOptions& options, const nb::dict& further) {
  if (further.size() != 0 || !road_unreplaced(cls, base, comparison, false)) return std::nullopt;
  const std::optional<MeasureKinds> found = measure_kinds(measures);
  if (!found) return std::nullopt;
  const std::vector<BuiltinDriftMeasure>& kinds = found->kinds;
  RoadTables tables;
  tables.base = road_table_side(base);
  tables.comparison = road_table_side(comparison);
  if (tables.base == nullptr || tables.comparison == nullptr ||
      !read_features(tables, features, found->shares, found->ks)) {
    return std::nullopt;
  }

  // The road is taken: from here on it says and raises what the Python-compatible path does.
  DriftScanRun run;
  run.prefix = "feature_drift";
  run.plan.rule = kDriftScanRule;
  const std::vector<std::size_t> metric_of = add_road_measures(run, measures, options);
  // Each text feature is tested with the measures that bin; the others are named once per feature.
  nb::object log = nb::getattr(cls, "log");
  for (const RoadFeature& feature : tables.features) {
    if (feature.texts) measures::py::measures_for_values(measures, false, feature.name, log);
  }
  std::vector<DriftColumnResult> columns;
  {
    nb::gil_scoped_release release;
    columns = drift_columns(tables.inputs);
  }
  for (const RoadFeature& feature : tables.features) {
    run.features.push_back(feature.name);
    std::size_t i = 0;
    for (nb::handle measure : measures) {
      const BuiltinDriftMeasure kind = kinds[i];
      const std::size_t metric = metric_of[i++];
      const bool ks_measure = kind == BuiltinDriftMeasure::kKolmogorovSmirnov;
      if (feature.texts && ks_measure) continue;
      const bool shares_of_categories = feature.texts || (feature.category_numbers && !ks_measure);
      const DriftColumnResult& column = shares_of_categories ? feature.categories : columns[feature.column];
      add_value(run, metric, kind, feature, column, measure, base, comparison);
    }
  }
  return drift_scan_result(run, true);
}

}  // namespace pellar::core::snapshots::py
