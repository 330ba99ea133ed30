#include "core/snapshots/py/data_quality_scans.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/interned_names.hpp"
#include "common/py/python_errors.hpp"

#include "common/py/class_operations.hpp"
#include "core/snapshots/py/data_quality_columns_internal.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/native_signature.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/column_store.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/data_quality_kernels.hpp"
#include "core/snapshots/scan_engine.hpp"
#include "core/snapshots/scan_refusals.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_records.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/py/snapshot.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;

std::string name_of_type(nb::handle value) { return text_of(type_name_of(value.type())); }

std::string handler_name(nb::handle handler) {
  return nb::hasattr(handler, "__name__") ? text_of(handler.attr("__name__")) : repr_of(handler);
}

// The handler a backend registered for the exact class of `dataset`, or None.
nb::object handler_for(const char* calculation, nb::handle dataset) {
  return calculation_handlers::py::get_calculation_handler(
      calculation, nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(dataset.ptr()))));
}

// A backend handler's answer, which must be a dictionary (else a float) for the scan to read it.
nb::object checked_answer(nb::object answer, bool dictionary, const char* calculation, nb::handle handler) {
  if (dictionary ? PyDict_Check(answer.ptr()) : PyFloat_Check(answer.ptr())) return answer;
  throw common::InvalidArgument(std::string(calculation) +
                                (dictionary ? " must return a dictionary" : " must be a float") + ". Handler " +
                                handler_name(handler) + " returned a " + name_of_type(answer) + ".");
}

// Whether a handler takes the chosen features by name (declares `features`, or any name).
bool takes_features(nb::handle handler) {
  nb::object parameters;
  try {
    parameters = common::py::signature_of(handler).attr("parameters");
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
    return false;  // no signature to read: called with the dataset alone
  }
  if (parameters.attr("__contains__")("features").ptr() == Py_True) return true;
  nb::object var_keyword = common::py::cached_module("inspect").attr("Parameter").attr("VAR_KEYWORD");
  for (nb::handle parameter : parameters.attr("values")()) {
    if (parameter.attr("kind").equal(var_keyword)) return true;
  }
  return false;
}

// Without a handler only a frame-based dataset is computed here.
void require_pandas_backend(nb::handle dataset, const char* refusal) {
  nb::object backend = dataset.attr("data_backend");
  if (text_of(backend) != "DataBackend.PANDAS") throw common::TypeMismatch(refusal + text_of(backend) + ".");
}

nb::object segment_tagged(const char* tag) {
  nb::list tags = common::py::new_list();
  tags.append(tag);
  return global_segment(tags);
}

// The closing line of the missing-data and sparsity scans.
std::string found_line(std::size_t count, const char* issue, nb::handle threshold) {
  return "Found " + std::to_string(count) + " issues of type \"" + issue +
         "\" where threshold = " + text_of(threshold) + ".";
}

// The values of a scan (one per feature named in `features`, or one for the whole dataset
// when it names none) tested on the scan engine: an issue named `name` for each value greater
// than `bound`, carrying the interval `pair`; the result on the segment tagged `tag`, and
// the number of issues in `found`.
nb::object tested_above(const char* tag, const char* name, std::vector<nb::object> features,
                        std::vector<nb::object> values, nb::handle bound, nb::handle pair, std::size_t& found) {
  // The bound is read once there is a value to compare with it.
  const ScanPlan plan = greater_than_plan(name, values.empty() ? 0.0 : real_of(bound));
  std::vector<RuledValue> ruled(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    ruled[i].feature = i;
    ruled[i].value = real_of(values[i]);
  }
  const ScanRecords records = run_scan(plan, ruled);
  RunRecordObjects objects;
  objects.below = objects.above = {nb::str(name)};
  objects.intervals = {nb::borrow(pair)};
  objects.features = std::move(features);
  objects.measured = std::move(values);
  nb::list issues = run_issue_records(objects, records);
  found = issues.size();
  nb::list aggregates = run_aggregate_records(objects, records);
  return new_scan_result(list_of({segment_tagged(tag)}), issues, aggregates, nb::dict());
}

// The features and values of a mapping, in its order.
std::pair<std::vector<nb::object>, std::vector<nb::object>> items_of(nb::handle mapping) {
  std::pair<std::vector<nb::object>, std::vector<nb::object>> items;
  for (auto [key, value] : nb::borrow<nb::dict>(builtin("dict")(mapping))) {
    items.first.push_back(nb::borrow(key));
    items.second.push_back(nb::borrow(value));
  }
  return items;
}

// --- missing data

nb::object missing_data_execute(nb::handle cls, nb::handle snapshot, nb::handle threshold, nb::handle features,
                                nb::kwargs) {
  log_info(cls,
           "Calculating missing data statistics for  the base dataset of snapshot " + snapshot_name(snapshot) + ".");
  // A subclass's replacement is called by name, as the library's own operation is declared.
  nb::dict named_options = common::py::new_dict();
  common::py::set_named_item(named_options, "snapshot", snapshot);
  common::py::set_named_item(named_options, "features", features);
  nb::object fractions = common::py::call_with(cls.attr(common::py::named("calculate_missing_data_statistics")),
                                               common::py::tuple_of(), named_options);
  log_info(cls, "Missing data fraction map = " + text_of(fractions));
  auto [columns, values] = items_of(fractions);
  std::size_t found = 0;
  nb::object result = tested_above("missing_data", "missing_data_above_threshold", std::move(columns),
                                   std::move(values), threshold, common::py::tuple_of(0, threshold), found);
  log_info(cls, found_line(found, "missing data above threshold", threshold));
  return result;
}

// --- sparsity

nb::object sparsity_execute(nb::handle cls, nb::handle snapshot, nb::handle threshold, nb::kwargs) {
  log_info(cls, "Calculating sparsity density for base dataset of snapshot " + snapshot_name(snapshot) + ".");
  nb::dict named_options = common::py::new_dict();
  common::py::set_named_item(named_options, "snapshot", snapshot);
  nb::object density = common::py::call_with(cls.attr(common::py::named("calculate_sparsity_density")),
                                             common::py::tuple_of(), named_options);
  log_info(cls, "Sparsity density = " + text_of(density));
  std::size_t found = 0;
  nb::object result = tested_above("sparsity", "sparsity_density_above_threshold", {}, {density}, threshold,
                                   common::py::tuple_of(0, threshold), found);
  log_info(cls, found_line(found, "sparsity density above threshold", threshold));
  return result;
}

// --- outliers

// Why the outlier scan does not test the feature `name` of `dataset`.
std::string untested_reason(nb::handle dataset, nb::handle name) {
  const ScanDataset reads(dataset);
  UntestedFeature feature;
  feature.target = name.equal(reads.target_name());
  feature.column = !feature.target && common::py::sequence_contains(reads.all_feature_names(), name);
  feature.categorical = feature.column && common::py::sequence_contains(reads.categorical_features(), name);
  return snapshots::untested_reason(feature);
}

// A warning for each feature the caller named that has no count, with the reason.
void warn_untested_features(nb::handle cls, nb::handle dataset, nb::handle features, const nb::dict& counts) {
  if (features.is_none()) return;
  nb::list named = common::py::new_list();
  if (nb::isinstance<nb::str>(features)) {
    named.append(features);
  } else {
    named = common::py::as_list(features);
  }
  for (nb::handle name : named) {
    if (counts.contains(name)) continue;
    log_warning(cls,
                "Feature " + repr_of(name) + " is not tested for outliers: " + untested_reason(dataset, name) + ".");
  }
}

nb::object outlier_execute(nb::handle cls, nb::handle snapshot, nb::handle threshold, nb::handle features, nb::kwargs) {
  log_info(cls, "Calculating number of outliers (using zscore) for the base dataset of snapshot " +
                    snapshot_name(snapshot) + ".");
  nb::object dataset = snapshot_dataset(snapshot);
  const nb::dict counts = nb::borrow<nb::dict>(calculate_outliers_per_feature(dataset, threshold, features));
  log_info(cls, "Number of outliers per feature =  " + text_of(counts));
  warn_untested_features(cls, dataset, features, counts);
  auto [columns, values] = items_of(counts);
  std::size_t found = 0;
  nb::object result = tested_above("zscore_above_threshold", "zscore_above_threshold", std::move(columns),
                                   std::move(values), nb::int_(0), common::py::tuple_of(0, threshold), found);
  log_info(cls, "Found " + std::to_string(found) + " features with outliers using zscore with threshold " +
                    text_of(threshold) + ".");
  return result;
}

nb::object threshold_parameters(nb::handle cls, const char* default_name, bool with_features) {
  nb::dict parameters = common::py::new_dict();
  parameters["threshold"] = cls.attr(default_name);
  if (with_features) parameters["features"] = nb::none();
  return parameters;
}

}  // namespace

std::string snapshot_name(nb::handle snapshot) { return text_of(snapshot_field(snapshot, &Snapshot::name)); }

namespace {

nb::object missing_fractions_of(nb::handle snapshot, nb::handle features) {
  nb::object dataset = snapshot_dataset(snapshot);
  nb::object handler = handler_for("missing_data", dataset);
  if (!handler.is_none()) {
    // A handler that takes the chosen features computes only those; one of the dataset alone
    // answers for the columns it chooses.
    nb::object answer =
        !features.is_none() && takes_features(handler) ? handler(dataset, "features"_a = features) : handler(dataset);
    return checked_answer(std::move(answer), true, "Missing data calculation", handler);
  }
  require_pandas_backend(dataset, "No missing calculation handler for ");
  const TestedColumns tested = tested_columns(dataset, features);
  const std::vector<CellTally> tallies = tally_series(tested, false);
  nb::dict fractions = common::py::new_dict();
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    fractions[tested.names[i]] = missing_fraction(tallies[i], tested.rows);
  }
  return fractions;
}

}  // namespace

// Also called from Python (a subclass's override may call it): a failed allocation is a
// MemoryError with a sentence here too, not nanobind's conversion error.
nb::object calculate_missing_data_statistics(nb::handle snapshot, nb::handle features) {
  return common::py::run_out_of_memory_named(common::py::kOutOfMemory,
                                             [&] { return missing_fractions_of(snapshot, features); });
}

namespace {

nb::object sparsity_density_of(nb::handle snapshot) {
  nb::object dataset = snapshot_dataset(snapshot);
  nb::object handler = handler_for("sparsity", dataset);
  if (!handler.is_none()) return checked_answer(handler(dataset), false, "Sparsity density calculation", handler);
  require_pandas_backend(dataset, "No sparsity calculation handler for ");
  const TestedColumns tested = tested_columns(dataset, nb::none());
  return common::py::float_of(sparsity_density(tally_series(tested, true), tested.rows));
}

}  // namespace

// Also called from Python (a subclass's override may call it): a failed allocation is a
// MemoryError with a sentence here too, not nanobind's conversion error.
nb::object calculate_sparsity_density(nb::handle snapshot) {
  return common::py::run_out_of_memory_named(common::py::kOutOfMemory, [&] { return sparsity_density_of(snapshot); });
}

nb::object calculate_outliers_per_feature(nb::handle dataset, nb::handle threshold, nb::handle features) {
  const ScanDataset reads(dataset);
  nb::object target_name = reads.target_name();
  nb::list candidates = features_among(dataset.attr("continuous_features"), dataset);
  if (common::py::truth(dataset.attr("is_target_continuous")())) candidates.append(target_name);
  // Given names filter the candidates, which keep their own order, each examined once.
  nb::list examined = common::py::new_list();
  const std::optional<nb::set> wanted =
      features.is_none() ? std::nullopt : std::optional<nb::set>(common::py::as_set(features));
  nb::set seen = common::py::new_set();
  for (nb::handle name : candidates) {
    if (seen.contains(name)) continue;
    if (wanted && !wanted->contains(name)) continue;
    seen.add(name);
    examined.append(name);
  }
  nb::object handler = handler_for("get_outliers_by_zscore", dataset);
  if (!handler.is_none()) {
    return checked_answer(handler(dataset, threshold, "features"_a = examined), true, "Outlier calculation", handler);
  }
  require_pandas_backend(dataset, "No feature outlier handler for ");
  const double limit = real_of(threshold);
  // A column of the stacked features is taken alone when the dataset has not stacked them.
  const datasets::py::BasePandasDatasetMixin* state = source_backed(dataset);
  nb::object all_features = nb::len(examined) > 0 && state == nullptr ? dataset.attr("all_features") : nb::none();
  // A feature of the source frame is read there in place, with the stacked order of its rows.
  nb::object source_columns;
  std::span<const std::int64_t> stacked_order;
  if (state != nullptr && !state->stacked_made(datasets::py::BasePandasDatasetMixin::kFeaturesPart)) {
    source_columns = state->source(datasets::py::BasePandasDatasetMixin::kFeaturesPart).attr("columns");
    stacked_order = state->stacked_order().rows;
  }
  // Every column is read as float64 numbers (in place when NumPy holds it so); the counts
  // are taken natively, columns in parallel.
  std::vector<nb::object> owners;
  std::vector<datasets::TableColumn> columns;
  std::vector<std::span<const std::int64_t>> orders;
  for (nb::handle name : examined) {
    nb::object series;
    std::span<const std::int64_t> order;
    if (name.equal(target_name)) {
      series = reads.target();
    } else if (source_columns.is_valid() && common::py::sequence_contains(source_columns, name)) {
      series = state->source(datasets::py::BasePandasDatasetMixin::kFeaturesPart)[name];
      order = stacked_order;
    } else if (state != nullptr) {
      series = state->stacked_column(name);
      if (!series.is_valid()) series = dataset.attr("all_features")[name];
    } else {
      series = all_features[name];
    }
    nb::object owner;
    std::optional<datasets::TableColumn> column = numeric_column(series, owner);
    // Dates and times are measured by their instants, as the drift measures compare them.
    if (!column) column = datasets::py::datetime_column(series, owner);
    if (!column) column = numeric_column(series.attr("astype")("float64"), owner);
    if (!column) throw common::TypeMismatch("The column " + text_of(name) + " holds no numbers.");
    columns.push_back(std::move(*column));
    owners.push_back(std::move(owner));
    orders.push_back(order);
  }
  std::vector<std::int64_t> counts(columns.size());
  {
    nb::gil_scoped_release release;
    counts = zscore_outlier_counts(columns, limit, orders);
  }
  nb::dict result = common::py::new_dict();
  for (std::size_t i = 0; i < counts.size(); ++i) result[examined[i]] = nb::int_(counts[i]);
  return result;
}

void add_missing_data_scan_members(nb::handle cls) {
  cls.attr("DEFAULT_MISSING_THRESHOLD") = 0.6;
  add_scan_members(cls, scan_row("scan_missing_data"),
                   "Scan for missing data issues. This scans the base dataset for missing data issues. An missing "
                   "data issue is the result of the dataset having a feature with missing data fraction above the "
                   "specified threshold. ",
                   bound_execute(&missing_data_execute, nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a,
                                 "threshold"_a = 0.6, "features"_a.none() = nb::none(), "kwargs"_a));
  common::py::def_class_operation(
      cls, "get_scan_parameters",
      [](nb::handle cls) { return threshold_parameters(cls, "DEFAULT_MISSING_THRESHOLD", true); }, "cls"_a);
}

void add_sparsity_scan_members(nb::handle cls) {
  const ScanRow& row = scan_row("scan_sparsity");
  const double threshold = *row.defaults.threshold;
  add_scan_members(cls, row,
                   "Scan for sparsity issues. This scans the base dataset for sparsity issues. An sparsity issue "
                   "(failed non-sparsity test) is the result of the dataset having a sparsity above the specified "
                   "threshold. ",
                   bound_execute(&sparsity_execute, nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a,
                                 "threshold"_a = threshold, "kwargs"_a));
  common::py::def_class_operation(
      cls, "get_scan_parameters",
      [threshold](nb::handle) {
        nb::dict parameters = common::py::new_dict();
        parameters["threshold"] = threshold;
        return parameters;
      },
      "cls"_a);
}

void add_outlier_scan_members(nb::handle cls) {
  const ScanRow& row = scan_row("scan_outliers");
  cls.attr("DEFAULT_OUTLIER_THRESHOLD") = *row.defaults.threshold;
  add_scan_members(
      cls, row,
      "Scan for outliers using zscore. This scans the base dataset for featureswhich have outliers. An "
      "outlier is defined as a feature sample which hasa zscore above the specified threshold.",
      bound_execute(&outlier_execute, nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a,
                    "threshold"_a = *row.defaults.threshold, "features"_a.none() = nb::none(), "kwargs"_a));
  common::py::def_class_operation(
      cls, "get_scan_parameters",
      [](nb::handle cls) { return threshold_parameters(cls, "DEFAULT_OUTLIER_THRESHOLD", true); }, "cls"_a);
}

}  // namespace pellar::core::snapshots::py
