#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/kind_lists.hpp"
#include "core/config/py/config_filled_call.hpp"
#include "core/snapshots/py/bound_execute.hpp"
#include "core/snapshots/scan_registry.hpp"

namespace pellar::core::snapshots::py {

// Keys under which the scan-type enumeration and the ScanResult type are held once made.
inline constexpr const char* kScanTypeKey = "snapshots.SnapshotScanType";
inline constexpr const char* kScanResultKey = "snapshots.ScanResult";

// Small pieces every scan class of this package uses: the texts of values, pairs taken
// apart as unpacking does, the result record and the issue list cut to its limit.

nb::object builtin(const char* name);
using common::py::text_of;
std::string repr_of(nb::handle value);

/// The name of a measure or metric: the name of the function that the library's measure
/// and metric callables wrap (what their `__name__` answers), else the callable's `__name__`.
nb::object callable_name(nb::handle callable);

/// The entries of `registry` whose names `names` holds, in registry order; every entry for None.
nb::list named_entries(nb::handle registry, nb::handle names);

/// The `__name__` of the class object `type`.
nb::str type_name_of(nb::handle type);

/// float(value): fails as Python does for a value that is not a real number.
double real_of(nb::handle value);

/// Exactly two elements, failing with unpacking's messages otherwise.
std::pair<nb::object, nb::object> split_pair(nb::handle pair);

nb::object new_scan_result(nb::handle segments, nb::handle issues, nb::handle aggregates, nb::handle metrics);

/// The issues a result keeps: None keeps all; a negative limit is refused.
nb::object kept_issues(nb::handle issues, nb::handle limit);

/// The test's result with its issue list cut to `limit`.
nb::object limited_result(nb::handle tested, nb::handle limit);

/// The global segment "all" tagged with every name of `names`.
nb::object global_segment(nb::handle names);

/// `result` whose segment "all" (the whole of the snapshot's base dataset, kept with an empty
/// mask) counts that dataset's rows, as a global segment; `result` itself when it has none.
nb::object counted_global_segment(nb::handle result, nb::handle snapshot);

/// Whether `log` (a logging.Logger) writes debug lines.
bool debug_on(nb::handle log);

/// Whether `callable` takes the keyword `name`: it declares that parameter or takes any
/// keyword (false when it has no signature to read).
bool takes_keyword(nb::handle callable, const char* name);

/// Whether feature `name` is compared as numbers in both datasets: numbers in both (their
/// `is_numerical`), or date-times in both (their nanoseconds).
bool numeric_on_both(nb::handle base, nb::handle comparison, nb::handle name);

/// Whether the drift scans test feature `name` with the measures on numbers: a backend's
/// datasets answer for themselves (a Spark dataset's booleans, dates and times are compared
/// as ordered values, as a frame's are), others as `numeric_on_both`.
bool tested_as_numbers(nb::handle base, nb::handle comparison, nb::handle name);

/// Whether feature `name` holds date-times (naive or time-zone aware) in both datasets.
bool datetimes_on_both(nb::handle base, nb::handle comparison, nb::handle name);

/// The names of `names` whose columns of `dataset` hold no date-times (Python dates
/// included), in order. A date is an instant, compared by the measures as a number: its days
/// are no categories, and a random half of a table lacks many of them by chance alone.
nb::list without_datetimes(nb::handle names, nb::handle dataset);

/// The names of `names` that are features of `dataset` (its `all_feature_names`), in order. A
/// kind list may also name a column that is no feature: a Spark frame's stored predictions
/// stand among its kind names, and a scan of the data never tests a model's answers.
nb::list features_among(nb::handle names, nb::handle dataset);

/// What `dataset` makes of the column `name` as one side of a comparison of two datasets
/// (`datasets::compared_kind`): categorical or continuous as a feature its kind lists name (a
/// feature, not a stored prediction) or as its target, a column of date-times of neither
/// kind; `numbers` is read (`is_numerical`) only when `with_numbers`.
datasets::ColumnStanding standing_of(nb::handle dataset, nb::handle name, bool with_numbers);

/// Whether `dataset` takes the column `name` as an id (its `id_feature_names` hold it).
bool takes_as_id(nb::handle dataset, nb::handle name);

/// Refuses, for the segment search `operation`, the columns its trees read from `base` and
/// `comparison` (the features both measure, and the target `with_target`) when two of them
/// are written alike in a segment's rule (the column 7 and the column '7'); the trees know a
/// column by that text.
void refuse_columns_written_alike(const char* operation, nb::handle base, nb::handle comparison, bool with_target);

/// A named argument of an `execute` call, or `fallback` when it was not passed.
nb::object argument(const nb::kwargs& kwargs, const char* name, nb::object fallback);

/// Whether the invoked class's `log` writes info lines.
bool info_on(nb::handle cls);

/// A line at info level on the invoked class's `log`.
void log_info(nb::handle cls, const std::string& line);

/// The members every scan class carries beside its documentation: `SCAN_NAME`, `log`,
/// `execute` (the nanobind function `execute`, whose first parameter is the class, filled
/// from the configuration section of the row's `scan_name`), `get_scan_type` (the row's
/// kind), `get_scan_name` and
/// `get_description`. `signature`: the declaration of an `execute` that takes every option
/// by name (unset: `execute`'s own). `policy`: what a call with an option `execute` does not
/// declare gets (an `execute` without further options refuses it, naming those it has).
/// `body`: where `execute` takes every option by name only (its function declares no
/// parameter of its own), the native body the configured call hands its bound arguments to.
void add_scan_members(nb::handle cls, const ScanRow& row, std::string description, nb::object execute,
                      nb::object signature = nb::object(),
                      config::py::UndeclaredPolicy policy = config::py::UndeclaredPolicy::kUnchecked,
                      config::py::ConfigFilledCall::NativeBody body = {});

/// The same, with an `execute` whose arguments its configured call binds once.
inline void add_scan_members(nb::handle cls, const ScanRow& row, std::string description, BoundExecute execute,
                             nb::object signature = nb::object(),
                             config::py::UndeclaredPolicy policy = config::py::UndeclaredPolicy::kUnchecked) {
  add_scan_members(cls, row, std::move(description), std::move(execute.function), std::move(signature), policy,
                   std::move(execute.body));
}

/// `get_scan_parameters` of a scan whose one parameter is `features`, None by default.
void add_features_parameters(nb::handle cls);

}  // namespace pellar::core::snapshots::py
