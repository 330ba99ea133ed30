#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// The scan contract (module core.snapshots.snapshot_scans.abstract_scan): scan classes are
// real Python classes of class-level operations; `scan` runs the invoked class between the
// scan events of the library's bus and answers the result as three frames.

inline constexpr const char* kAbstractScanModule = "pellar_navlet.core.snapshots.snapshot_scans.abstract_scan";
inline constexpr const char* kScanResultsModule = "pellar_navlet.core.snapshots.snapshot_scans.scan_results";
inline constexpr const char* kScanTypesModule = "pellar_navlet.core.snapshots.types";

/// The enumeration SnapshotScanType: members equal to the text stored for them.
nb::object make_snapshot_scan_type();

/// The immutable four-field record ScanResult (a named tuple).
nb::object make_scan_result_type();

/// The type alias ScanResultDataframes (three frames).
nb::object make_scan_result_dataframes_alias();

/// The abstract base AbstractSnapshotScan, with `scan` and the five abstract operations.
nb::object make_abstract_snapshot_scan();

/// One frame of result records: a row per record, a column per field in field order.
nb::object records_frame(nb::handle records);

/// `output_to_dataframe(output)`: the segments, issues and aggregates as three frames.
nb::object output_to_dataframe(nb::handle output);

/// The scan run of the contract for `cls`.
nb::object run_scan(nb::handle cls, nb::handle snapshot, nb::kwargs kwargs);

/// Where the scans meet the event bus: an `Events` member raised with its arguments, and
/// a stored scan whose run raised marked FAILED with its end time.
void raise_scan_event(const char* member, nb::handle args);
void mark_scan_failed(nb::handle scan_record);

/// A member of SnapshotScanType by name.
nb::object scan_type_member(const char* name);

}  // namespace pellar::core::snapshots::py
