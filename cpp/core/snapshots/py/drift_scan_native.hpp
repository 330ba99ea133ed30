#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/snapshots/py/drift_scan_records.hpp"

namespace pellar::core::snapshots::py {

// The feature and target drift scans' native road: when nothing on the road was replaced,
// the default measures are computed from the datasets' tables and judged by the scan engine
// straight into the records, with no Python call between the operation and the records. Whether the road
// applies is decided once per run, before anything is measured or logged; otherwise the scan
// runs its Python-compatible path (the oracle of the parity tests).

/// What the caller of the scan chose.
struct NativeDriftOptions {
  nb::handle thresholds;
  nb::handle ignore_lower_threshold;
  nb::handle ignore_upper_threshold;
  nb::handle issue_storage_limit;
};

/// The replaceable parts of one run, each read once when the run starts: the measure
/// computation the public module exports at that moment, and the `test_metrics` of the class
/// the scan runs as. The road applies only while both are the library's own.
struct DriftScanParts {
  nb::object computation;
  nb::object test;
};

/// The key under which the native `calculate_drift_measures` is held (a replacement of the
/// module's function sends the scan down its Python-compatible path).
inline constexpr const char* kDriftMeasuresKey = "snapshots.calculate_drift_measures";
/// Likewise the native `calculate_target_drift_measures`.
inline constexpr const char* kTargetDriftMeasuresKey = "snapshots.calculate_target_drift_measures";

/// The ScanResult of the feature drift scan of `features` with the default measures
/// `measures` (the measures the caller `named`: each is tested on every feature), its issues
/// cut to the limit; none when the probe finds a part replaced (the
/// scan's operations, a measure, a calculation handler, a dataset accessor), further
/// options, info lines wanted on the scan's log, or a feature the tables do not hold as
/// plain numbers, date-times or texts (texts not when the caller named a measure that
/// compares numbers only).
std::optional<nb::object> native_drift_scan(nb::handle cls, nb::handle base, nb::handle comparison,
                                            const nb::list& features, const nb::list& measures,
                                            const NativeDriftOptions& options, const DriftScanParts& parts,
                                            const nb::dict& further, bool named);

/// The ScanResult of the target drift scan with the default measures `measures` (before
/// they are chosen for the target's values; the measures the caller `named` are all tested), its issues cut to the
/// limit; none as for the feature drift scan, and for a target that is not categorical, or not held by the tables as
/// NumPy numbers or plain texts.
std::optional<nb::object> native_target_drift_scan(nb::handle cls, nb::handle base, nb::handle comparison,
                                                   const nb::list& measures, const NativeDriftOptions& options,
                                                   const DriftScanParts& parts, const nb::dict& further, bool named);

/// Each feature's p-value of the test of whether its distribution, binned as the binning
/// measures bin it, changed more than chance (`binned_drift_pvalue`), read from the
/// datasets' tables as the road reads them; None when the road cannot read them.
nb::object drift_pvalues(nb::handle base, nb::handle comparison, const nb::list& features);
/// The same of a categorical target, read as the target road reads it.
nb::object target_drift_pvalues(nb::handle base, nb::handle comparison);

// What the drift roads share: the tables they read and the measures of a run.

/// One dataset's table as a road reads it: the source rows, each once, in the stacked order
/// (the splits' positions cover the table's rows), before the stacked features are made; else null.
const datasets::py::BasePandasDatasetMixin* road_table_side(nb::handle dataset);
/// Likewise for a dataset's native state.
const datasets::py::BasePandasDatasetMixin* road_table_side_of(const datasets::py::BasePandasDatasetMixin& state);

/// One dataset's side of the feature roads: its table (the source frame's columns, read in the
/// stacked order) while the stacked features frame is not made; once it is, that frame, which
/// the dataset's readers answer from then on (and a caller may have changed in place), each
/// feature's column read natively from it when a road first asks for it.
struct RoadSide {
  const datasets::py::BasePandasDatasetMixin* state = nullptr;
  bool stacked = false;
  std::deque<datasets::py::FrameTable> read;  // the stacked frames' columns read so far
  std::deque<datasets::TableColumn> taken;    // table columns taken in the stacked order
};

/// The side a dataset takes, if any: its table, or its stacked features frame where that is
/// made from the parts (not replaced from outside).
bool take_road_side(nb::handle dataset, RoadSide& side);

/// The column of feature `name` on a side, or null (as `road_column`): a side reading its
/// stacked frame reads the one column of that label there, as its table would hold it.
const datasets::TableColumn* side_column(RoadSide& side, nb::handle name);

/// The target column of a side, its rows paired with those of `side_column`'s columns: the
/// table's (`road_target_column`) on a table side; on a stacked side the stacked target where
/// it is made, else the table's taken in the stacked order. Null where the road cannot read it.
const datasets::TableColumn* side_target_column(RoadSide& side);

/// The table column of feature `name`: the one column of that name (a text label), or null.
const datasets::TableColumn* road_column(const datasets::py::BasePandasDatasetMixin& state, nb::handle name);

/// One dataset's target column as a road reads it: the source rows, each once, in the
/// stacked order, while no stacked frame was replaced from outside; else null.
const datasets::TableColumn* road_target_column(const datasets::py::BasePandasDatasetMixin& state);

/// The run's measures with their intervals as the caller chose them, and its issue limit;
/// the index of each measure in the run.
std::vector<std::size_t> add_road_measures(DriftScanRun& run, const nb::list& measures,
                                           const NativeDriftOptions& options);

}  // namespace pellar::core::snapshots::py
