#include "core/snapshots/py/drift_scan_native.hpp"
#include "common/py/checked_objects.hpp"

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
#include "core/datasets/py/date_objects.hpp"
#include "core/datasets/py/factorized_values.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/measures/py/measure_rows.hpp"
#include "core/snapshots/drift_chance.hpp"
#include "core/snapshots/drift_road_reads.hpp"
#include "core/snapshots/py/drift_columns_py.hpp"
#include "core/snapshots/py/drift_scan_records.hpp"
#include "core/snapshots/py/drift_scans.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;
using datasets::py::BasePandasDatasetMixin;
using measures::MeasureRow;

constexpr int kDebug = 10;
constexpr int kInfo = 20;

// The operations, handlers and accessors the road would otherwise call, each the library's
// own: the run's measure computation and test, the breakpoints, the histogram and
// Kolmogorov-Smirnov handlers of pandas' Series, and the datasets' accessors (the target
// scan's also those of the target).
bool road_unreplaced(nb::handle cls, const DriftScanParts& parts, nb::handle base, nb::handle comparison, bool target) {
  // The feature scan writes the info lines of the Python-compatible path itself; the target
  // scan's values are measured otherwise there, and its lines are left to that path.
  if (common::py::logger_enabled_for(nb::getattr(cls, "log"), target ? kInfo : kDebug)) return false;
  if (!parts.computation.is(common::py::held_object(target ? kTargetDriftMeasuresKey : kDriftMeasuresKey)) ||
      !parts.test.is(common::py::held_object(target ? kTargetDriftTestMetricsKey : kDriftTestMetricsKey))) {
    return false;
  }
  if (!plain_library_dataset(base) || !plain_library_dataset(comparison) || !default_binning()) return false;
  if (target && (!ScanDataset(base).state() || !ScanDataset(comparison).state())) return false;
  return calculation_handlers::py::get_calculation_handler("ks_2samp",
                                                           common::py::cached_module("pandas").attr("Series"))
      .is_none();
}

// The features the road reads, beside what is read of each (and the columns read in another
// form than the tables hold them).
struct RoadTables {
  RoadSide base_side, comparison_side;
  const BasePandasDatasetMixin* base = nullptr;
  const BasePandasDatasetMixin* comparison = nullptr;
  std::vector<nb::object> names;
  RoadReads reads;
  std::deque<datasets::TableColumn> converted;
};

// The feature `name` of a side as its readers give it: the source frame's column, or the
// stacked frame's.
nb::object side_series(const RoadSide& side, nb::handle name) {
  return side.stacked ? nb::object(side.state->stacked(BasePandasDatasetMixin::kFeaturesPart)[name])
                      : nb::object(side.state->source(BasePandasDatasetMixin::kFeaturesPart)[name]);
}

// A feature's column as the road compares it. The table holds an object column of Python dates
// (as a database driver hands them over) as the texts of its dates; the measures compare its
// date-times, as their nanoseconds, like those of a datetime64 column.
const datasets::TableColumn* road_feature_column(RoadSide& side, nb::handle name,
                                                 std::deque<datasets::TableColumn>& converted) {
  const datasets::TableColumn* column = side_column(side, name);
  if (column == nullptr || column->type() != datasets::ColumnType::kCategorical ||
      column->coded_values() != datasets::CodedValues::kOther) {
    return column;
  }
  std::optional<datasets::TableColumn> dates = datasets::py::date_object_column(side_series(side, name));
  if (!dates || dates->rows() != column->rows()) return column;
  return &converted.emplace_back(std::move(*dates));
}

// A categorical feature whose two columns the tables cannot count alike, as the values they
// hold matched between both sides (their codes then in `found`); false when neither road of
// the tables reads them.
bool matched_columns(RoadTables& tables, nb::handle name, RoadColumns& found) {
  if (!counted_by_matched_values(*found.base, *found.comparison)) return true;
  std::optional<std::pair<datasets::TableColumn, datasets::TableColumn>> matched =
      datasets::py::matched_value_codes(side_series(tables.base_side, name), side_series(tables.comparison_side, name));
  if (!matched || matched->first.rows() != found.base->rows() || matched->second.rows() != found.comparison->rows()) {
    return false;
  }
  found.base = &tables.converted.emplace_back(std::move(matched->first));
  found.comparison = &tables.converted.emplace_back(std::move(matched->second));
  return true;
}

// The rows as the sides hold them: a table's in the stacked order, a stacked frame's as they are.
RoadRows road_rows(const BasePandasDatasetMixin& base, const BasePandasDatasetMixin& comparison) {
  RoadRows rows;
  rows.base_rows = base.stacked_order().rows;
  rows.comparison_rows = comparison.stacked_order().rows;
  rows.samples = datasets::py::number_of_samples(base) + datasets::py::number_of_samples(comparison);
  return rows;
}

RoadRows road_rows(const RoadTables& tables) {
  RoadRows rows = road_rows(*tables.base, *tables.comparison);
  if (tables.base_side.stacked) rows.base_rows = {};
  if (tables.comparison_side.stacked) rows.comparison_rows = {};
  return rows;
}

// Both datasets' feature sides; false when one takes neither.
bool take_feature_sides(RoadTables& tables, nb::handle base, nb::handle comparison) {
  if (!take_road_side(base, tables.base_side) || !take_road_side(comparison, tables.comparison_side)) return false;
  tables.base = tables.base_side.state;
  tables.comparison = tables.comparison_side.state;
  return true;
}

// The features as the tables hold them; false as soon as one is of a kind the road leaves to
// the Python-compatible path (the target, columns the tables do not hold, and what
// `read_road_features` does not read).
bool read_features(RoadTables& tables, const nb::list& features, bool shares, bool ks) {
  const BasePandasDatasetMixin& base = *tables.base;
  const BasePandasDatasetMixin& comparison = *tables.comparison;
  nb::object targets = common::py::tuple_of(base.target_name, comparison.target_name);
  std::vector<RoadColumns> columns;
  for (nb::handle name : features) {
    if (common::py::sequence_contains(targets, name)) return false;
    RoadColumns found;
    found.base = road_feature_column(tables.base_side, name, tables.converted);
    found.comparison = road_feature_column(tables.comparison_side, name, tables.converted);
    if (found.base == nullptr || found.comparison == nullptr) return false;
    found.categorical = common::py::sequence_contains(base.categorical_features, name);
    if (found.categorical && !matched_columns(tables, name, found)) return false;
    columns.push_back(found);
    tables.names.push_back(nb::borrow(name));
  }
  const RoadRows rows = road_rows(tables);
  nb::gil_scoped_release release;
  return read_road_features(columns, rows, shares, ks, tables.reads);
}

// The value of one built-in measure of one feature (or of the target, measured as categories):
// from the column run, or (a Kolmogorov-Smirnov test of samples the exact test serves) the
// measure itself.
nb::object add_value(DriftScanRun& run, std::size_t metric, const MeasureRow& kind, nb::handle name,
                     const RoadRead& feature, const DriftColumnResult& column, nb::handle measure, nb::handle base,
                     nb::handle comparison, bool target = false) {
  RuledValue value;
  value.feature = run.features.size() - 1;
  value.metric = metric;
  value.within_chance = within_chance_of(run, metric, name);
  nb::object measured, record;
  if (measures::is_kolmogorov_smirnov(kind)) {
    if (column.ks_computed) {
      value.value = column.ks_pvalue;
    } else {
      nb::object base_values = target ? ScanDataset(base).target() : ScanDataset(base).feature(name);
      nb::object comparison_values = target ? ScanDataset(comparison).target() : ScanDataset(comparison).feature(name);
      if (feature.datetimes) {
        base_values = datasets::py::datetime_numbers(base_values);
        comparison_values = datasets::py::datetime_numbers(comparison_values);
      }
      // Numbers of a categorical feature (and the target) are measured as categories, without
      // breakpoints.
      const bool categories = target || feature.category_numbers;
      nb::object breakpoints = categories ? nb::none() : datasets::py::to_numpy(column.edges);
      record = measure(base_values, comparison_values, "is_categorical"_a = categories, "breakpoints"_a = breakpoints);
      measured = record.attr("value");
      value.absent = measured.is_none();
      if (!value.absent) value.value = real_of(measured);
    }
  } else {
    const std::optional<double> share = share_measure(kind.kernels.shares, column);
    value.absent = !share;
    if (share) value.value = *share;
  }
  run.values.push_back(value);
  run.measured.push_back(std::move(measured));
  return record;
}

// The record of a measured value, as the measure computation answers it.
nb::object value_record(const DriftScanRun& run, nb::handle measure, nb::object called) {
  if (called.is_valid()) return called;
  const RuledValue& value = run.values.back();
  return measures::py::drift_measure_type()(callable_name(measure),
                                            value.absent ? nb::none() : nb::object(nb::float_(value.value)));
}

// The target of both datasets as a categorical feature of the road (texts or numbers), or
// false for a target the road leaves to the Python-compatible path.
bool read_target(RoadTables& tables, RoadRead& target, bool shares, bool ks) {
  const BasePandasDatasetMixin& base = *tables.base;
  const BasePandasDatasetMixin& comparison = *tables.comparison;
  if (!base.target_categorical || !base.target_name.equal(comparison.target_name)) return false;
  const datasets::TableColumn* base_column = road_target_column(base);
  const datasets::TableColumn* comparison_column = road_target_column(comparison);
  if (base_column == nullptr || comparison_column == nullptr || !shares) return false;
  tables.names.push_back(base.target_name);
  const RoadRows rows = road_rows(base, comparison);
  nb::gil_scoped_release release;
  return read_road_categories(*base_column, *comparison_column, rows, shares, ks, tables.reads, target);
}

// The row of each measure, and whether any bins or tests the numbers; none when a measure
// is no row's or its row's kernel is not one the column run computes (shares, or the
// Kolmogorov-Smirnov test of the numbers).
struct MeasureKinds {
  std::vector<const MeasureRow*> kinds;
  bool shares = false;
  bool ks = false;
};

std::optional<MeasureKinds> measure_kinds(const nb::list& measures) {
  MeasureKinds found;
  for (nb::handle measure : measures) {
    const MeasureRow* kind = measures::py::drift_measure_row(measure);
    if (kind == nullptr || (kind->kernels.shares == nullptr && !measures::is_kolmogorov_smirnov(*kind))) {
      return std::nullopt;
    }
    found.shares = found.shares || kind->kernels.shares != nullptr;
    found.ks = found.ks || measures::is_kolmogorov_smirnov(*kind);
    found.kinds.push_back(kind);
  }
  return found;
}

// The column the binning measures read of a feature: its categories' shares (categories alone,
// and the numbers of a categorical feature), else its numbers' bins.
const DriftColumnResult& binned_column(const RoadRead& feature, const std::vector<DriftColumnResult>& columns) {
  return feature.categories_only || feature.category_numbers ? feature.categories : columns[feature.column];
}

// Each feature's test of whether its binned distribution changed more than chance.
nb::dict binned_pvalues(const std::vector<nb::object>& names, const std::vector<RoadRead>& read,
                        const std::vector<DriftColumnResult>& columns) {
  nb::dict pvalues = common::py::new_dict();
  for (std::size_t f = 0; f < read.size(); ++f)
    pvalues[names[f]] =
        binned_drift_pvalue(binned_column(read[f], columns), read[f].categories_only || read[f].category_numbers);
  return pvalues;
}

}  // namespace

const BasePandasDatasetMixin* road_table_side(nb::handle dataset) {
  return road_table_side_of(datasets::py::dataset_state(dataset));
}

bool take_road_side(nb::handle dataset, RoadSide& side) {
  const BasePandasDatasetMixin& state = datasets::py::dataset_state(dataset);
  side.state = road_table_side_of(state);
  side.stacked = false;
  if (side.state != nullptr) return true;
  if (!state.cut_from_source() || state.stacked_replaced() ||
      !state.stacked_made(BasePandasDatasetMixin::kFeaturesPart)) {
    return false;
  }
  side.state = &state;
  side.stacked = true;
  return true;
}

namespace {

// The one column a pandas Series reads as, kept on the side; null where it reads as another number of columns.
const datasets::TableColumn* read_series(RoadSide& side, nb::handle series) {
  if (!series.is_valid() || !nb::isinstance(series, common::py::cached_module("pandas").attr("Series"))) {
    return nullptr;
  }
  datasets::py::FrameTable& table = side.read.emplace_back();
  datasets::py::add_columns(table, series);
  return table.table->size() == 1 ? &table.table->column(0) : nullptr;
}

}  // namespace

const datasets::TableColumn* side_column(RoadSide& side, nb::handle name) {
  if (!side.stacked) return road_column(*side.state, name);
  if (!PyUnicode_CheckExact(name.ptr()) || protected_column(*side.state, name)) return nullptr;
  return read_series(side, side.state->stacked_column(name));
}

const datasets::TableColumn* side_target_column(RoadSide& side) {
  if (!side.stacked) return road_target_column(*side.state);
  // The stacked target once made is what the dataset's readers answer (a caller may have changed it in place).
  if (side.state->stacked_made(BasePandasDatasetMixin::kTargetPart)) {
    return read_series(side, side.state->stacked(BasePandasDatasetMixin::kTargetPart));
  }
  const datasets::TableColumn* column = road_target_column(*side.state);
  const BasePandasDatasetMixin::StackedOrder& order = side.state->stacked_order();
  if (column == nullptr || order.in_source_order) return column;
  return &side.taken.emplace_back(column->taken(order.rows));
}

namespace {

// Whether the splits' positions cover the table's rows, each once.
bool splits_cover_table(const BasePandasDatasetMixin& state) {
  const datasets::Table& table = *state.table.table;
  std::size_t rows = 0;
  for (int split = 0; split < 3; ++split) rows += nb::len(state.positions(split));
  return table.size() != 0 && static_cast<std::int64_t>(rows) == table.rows();
}

}  // namespace

const BasePandasDatasetMixin* road_table_side_of(const BasePandasDatasetMixin& state) {
  if (!state.cut_from_source() || state.stacked_made(BasePandasDatasetMixin::kFeaturesPart)) return nullptr;
  return splits_cover_table(state) ? &state : nullptr;
}

const datasets::TableColumn* road_column(const BasePandasDatasetMixin& state, nb::handle name) {
  if (!PyUnicode_CheckExact(name.ptr())) return nullptr;
  if (protected_column(state, name)) return nullptr;
  return only_column(*state.table.table, nb::cast<std::string>(name));
}

const datasets::TableColumn* road_target_column(const BasePandasDatasetMixin& state) {
  if (!state.cut_from_source() || state.stacked_replaced() || !splits_cover_table(state)) return nullptr;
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
                                                   const DriftScanParts& parts, const nb::dict& further, bool named) {
  if (further.size() != 0 || !road_unreplaced(cls, parts, base, comparison, true)) return std::nullopt;
  const std::optional<MeasureKinds> kinds = measure_kinds(measures);
  if (!kinds) return std::nullopt;
  RoadTables tables;
  tables.base = &datasets::py::dataset_state(base);
  tables.comparison = &datasets::py::dataset_state(comparison);
  RoadRead target;
  if (!read_target(tables, target, kinds->shares, kinds->ks)) return std::nullopt;
  nb::object target_name = tables.names.front();

  // The road is taken: the target is tested with the measures that can compare its values.
  nb::list tested =
      measures::py::measures_for_values(measures, target.category_numbers, target_name, nb::getattr(cls, "log"), named);
  if (nb::len(tested) == 0) throw common::InvalidArgument("No appplicable drift measures available.");
  DriftScanRun run;
  run.prefix = "target_drift";
  run.plan.rule = kDriftScanRule;
  const std::vector<std::size_t> metric_of = add_road_measures(run, tested, options);
  std::vector<DriftColumnResult> columns;
  {
    nb::gil_scoped_release release;
    columns = drift_columns(tables.reads.inputs);
  }
  run.features.push_back(target_name);
  if (kinds->shares) run.within_chance = features_within_chance(binned_pvalues({target_name}, {target}, columns));
  // The shares of its categories; the Kolmogorov-Smirnov test of its numbers (none for
  // categories alone).
  const DriftColumnResult no_numbers;
  const DriftColumnResult& numbers = columns.empty() ? no_numbers : columns.front();
  std::size_t i = 0;
  for (nb::handle measure : tested) {
    const MeasureRow& kind = *measures::py::drift_measure_row(measure);
    const DriftColumnResult& column = measures::is_kolmogorov_smirnov(kind) ? numbers : target.categories;
    add_value(run, metric_of[i++], kind, target_name, target, column, measure, base, comparison, true);
  }
  return drift_scan_result(run, true);
}

std::optional<nb::object> native_drift_scan(nb::handle cls, nb::handle base, nb::handle comparison,
                                            const nb::list& features, const nb::list& measures,
                                            const NativeDriftOptions& options, const DriftScanParts& parts,
                                            const nb::dict& further, bool named) {
  if (further.size() != 0 || !road_unreplaced(cls, parts, base, comparison, false)) return std::nullopt;
  // A limit the records refuse is refused where the Python-compatible path refuses it, after
  // its closing line.
  nb::handle limit = options.issue_storage_limit;
  if (!limit.is_none() &&
      (!PyLong_CheckExact(limit.ptr()) || PyObject_RichCompareBool(limit.ptr(), nb::int_(0).ptr(), Py_LT) != 0)) {
    PyErr_Clear();
    return std::nullopt;
  }
  const std::optional<MeasureKinds> found = measure_kinds(measures);
  if (!found) return std::nullopt;
  const std::vector<const MeasureRow*>& kinds = found->kinds;
  RoadTables tables;
  if (!take_feature_sides(tables, base, comparison) || !read_features(tables, features, found->shares, found->ks)) {
    return std::nullopt;
  }
  // A measure the caller names is called on every feature: the road does not call the
  // Kolmogorov-Smirnov test on categories alone.
  for (const RoadRead& feature : tables.reads.features) {
    if (named && found->ks && feature.categories_only) return std::nullopt;
  }

  // The road is taken: from here on it says and raises what the Python-compatible path does.
  DriftScanRun run;
  run.prefix = "feature_drift";
  run.plan.rule = kDriftScanRule;
  const std::vector<std::size_t> metric_of = add_road_measures(run, measures, options);
  // Each feature of categories alone is tested with the measures that bin; the others are named
  // once per feature.
  nb::object log = nb::getattr(cls, "log");
  const bool info = common::py::logger_enabled_for(log, kInfo);
  log_info(cls, "Calculating drift metrics for dataset.");
  const std::vector<RoadRead>& read = tables.reads.features;
  for (std::size_t f = 0; f < read.size() && !named; ++f) {
    if (read[f].categories_only) measures::py::measures_for_values(measures, false, tables.names[f], log);
  }
  std::vector<DriftColumnResult> columns;
  {
    nb::gil_scoped_release release;
    columns = drift_columns(tables.reads.inputs);
  }
  if (found->shares) run.within_chance = features_within_chance(binned_pvalues(tables.names, read, columns));
  // The info lines are the measure computation's: the cells each numeric feature leaves out,
  // then every value measured.
  nb::dict computed = common::py::new_dict();
  for (std::size_t f = 0; f < read.size(); ++f) {
    const RoadRead& feature = read[f];
    run.features.push_back(tables.names[f]);
    nb::dict records = common::py::new_dict();
    if (info) {
      computed[tables.names[f]] = records;
      if (!feature.categories_only && !feature.category_numbers) {
        const DriftColumnResult& numbers = columns[feature.column];
        log_left_out_cells(log, tables.names[f], numbers.base_missing, numbers.comparison_missing);
      }
    }
    std::size_t i = 0;
    for (nb::handle measure : measures) {
      const MeasureRow& kind = *kinds[i];
      const std::size_t metric = metric_of[i++];
      const bool ks_measure = measures::is_kolmogorov_smirnov(kind);
      if (feature.categories_only && ks_measure) continue;
      const DriftColumnResult& column = ks_measure ? columns[feature.column] : binned_column(feature, columns);
      nb::object called = add_value(run, metric, kind, tables.names[f], feature, column, measure, base, comparison);
      if (info) records[callable_name(measure)] = value_record(run, measure, std::move(called));
    }
  }
  if (info) log_info(cls, "Computed drift metrics for the dataset " + repr_of(computed));
  nb::object result = drift_scan_result(run, true);
  log_info(cls, "Completed scan execution.");
  return result;
}

nb::object drift_pvalues(nb::handle base, nb::handle comparison, const nb::list& features) {
  if (!plain_library_dataset(base) || !plain_library_dataset(comparison)) return nb::none();
  RoadTables tables;
  if (!take_feature_sides(tables, base, comparison) || !read_features(tables, features, true, false)) {
    return nb::none();
  }
  std::vector<DriftColumnResult> columns;
  {
    nb::gil_scoped_release release;
    columns = drift_columns(tables.reads.inputs);
  }
  return binned_pvalues(tables.names, tables.reads.features, columns);
}

nb::object target_drift_pvalues(nb::handle base, nb::handle comparison) {
  if (!plain_library_dataset(base) || !plain_library_dataset(comparison) || !ScanDataset(base).state() ||
      !ScanDataset(comparison).state()) {
    return nb::none();
  }
  RoadTables tables;
  tables.base = &datasets::py::dataset_state(base);
  tables.comparison = &datasets::py::dataset_state(comparison);
  RoadRead target;
  if (!read_target(tables, target, true, false)) return nb::none();
  return binned_pvalues(tables.names, {target}, {});
}

}  // namespace pellar::core::snapshots::py
